#pragma once
// Start-code (Annex B) H.264 streams as libavcodec's encoders write them,
// turned into the length-prefixed form that compressed samples carry. Pure
// functions, any thread.

#include <cstdint>
#include <span>
#include <vector>

namespace tavelo::platform::linux {

// The NAL units of an Annex B stream, without their start codes (3 or 4
// bytes) and without trailing zero bytes. Bytes before the first start code
// are skipped.
std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream);

inline int nalType(std::span<const uint8_t> unit) { return unit.empty() ? -1 : unit[0] & 0x1f; }

struct LengthPrefixed {
  std::vector<uint8_t> data;  // every unit but SPS and PPS, each behind 4 length bytes
  std::vector<uint8_t> sps;   // empty when the stream had none
  std::vector<uint8_t> pps;
};
LengthPrefixed toLengthPrefixed(std::span<const uint8_t> stream);

}  // namespace tavelo::platform::linux
