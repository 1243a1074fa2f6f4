#pragma once
// Start-code (Annex B) H.264 streams as x264 and libavcodec's encoders write
// them, cut into the samples the encoder hands on: parameter sets taken out
// and kept, every other unit behind a four-byte start code (the encoders use
// three-byte ones after a frame's first unit), in one copy out of the
// encoder's buffer.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "platform/Compression.h"
#include "platform/MediaTime.h"

namespace tavelo::platform::linux {

// The NAL units of an Annex B stream, without their start codes (3 or 4
// bytes) and without trailing zero bytes. Bytes before the first start code
// are skipped. Pure, any thread.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream);

inline int nalType(std::span<const uint8_t> unit) { return unit.empty() ? -1 : unit[0] & 0x1f; }

// One per session, used on its output thread only: the parameter sets seen
// last live here, so that every keyframe's sample carries them.
class AnnexBFramer {
 public:
  CompressedSamplePtr sample(std::span<const uint8_t> stream, bool keyframe,
                             MediaTime presentationTime);

 private:
  std::vector<uint8_t> sps_;
  std::vector<uint8_t> pps_;
  std::shared_ptr<const ParameterSets> sets_;
};

}  // namespace tavelo::platform::linux
