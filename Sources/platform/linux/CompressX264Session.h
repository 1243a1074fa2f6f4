#pragma once
// The software encoder: libx264 through its own API behind the
// compression-session interface, so that each frame is coded at the quantiser
// its frame properties carry (Tavelo's rate control decides the rate; x264's
// own is off). Tuned for zero latency: the ultrafast preset, slice threads,
// no lookahead, no B-frames, keyframes only at the start and on request.
// Frames are encoded on the session's own output thread, one at a time in
// submission order; each answer carries the access unit in start-code form,
// SPS and PPS taken out into the sample's parameter sets.
//
// Threads: setProperty/prepareToEncodeFrames on the creating thread before
// the first frame; encodeFrame from one thread at a time; invalidate from any
// thread (from inside a handler it returns without waiting). The session may
// be destroyed on any thread, its own output thread included.

#include <memory>
#include <thread>

#include "platform/Compression.h"

namespace tavelo::platform::linux {

// The quantiser of a frame that comes without one.
inline constexpr int kX264DefaultQuantizer = 26;

class X264Session final : public CompressionSession {
 public:
  X264Session(int width, int height, int threads);
  ~X264Session() override;

  Status setProperty(CompressionProperty key, const PropertyValue& value) override;
  Status prepareToEncodeFrames() override;
  bool takesFrameQuantizer() const override { return true; }
  Status encodeFrame(PixelBufferPtr image, MediaTime presentationTime, MediaTime duration,
                     const std::optional<FrameProperties>& frameProperties,
                     CompressionOutputHandler handler) override;
  void invalidate() override;

 private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::thread thread_;
};

}  // namespace tavelo::platform::linux
