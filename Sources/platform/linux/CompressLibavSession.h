#pragma once
// One libavcodec H.264 encoder behind the compression-session interface.
// Properties become encoder options before prepareToEncodeFrames() opens it.
// Frames are encoded on the session's own output thread, one at a time in
// submission order; each answer carries the packet's units in start-code
// form, SPS and PPS taken out into the sample's parameter sets.
//
// Threads: setProperty/prepareToEncodeFrames on the creating thread before
// the first frame; encodeFrame from one thread at a time; invalidate from any
// thread (from inside a handler it returns without waiting). The session may
// be destroyed on any thread, its own output thread included.

#include <memory>
#include <thread>

#include "platform/Compression.h"
#include "platform/linux/CompressLibavOptions.h"

struct AVCodec;
struct AVCodecContext;
struct AVBufferRef;

namespace tavelo::platform::linux {

class LibavSession final : public CompressionSession {
 public:
  // Takes ownership of `context` (allocated, base options applied, not
  // opened) and of `hardwareDevice` (may be null).
  LibavSession(const AVCodec* codec, AVCodecContext* context, EncoderFamily family,
               AVBufferRef* hardwareDevice);
  ~LibavSession() override;

  Status setProperty(CompressionProperty key, const PropertyValue& value) override;
  Status prepareToEncodeFrames() override;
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
