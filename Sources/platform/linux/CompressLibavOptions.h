#pragma once
// Which libavcodec H.264 encoders a session may use, and how each property of
// the compression interface becomes options of that encoder. Works on an
// AVCodecContext that is not opened yet; called on the creating thread.

#include <span>

#include "platform/Compression.h"

struct AVCodecContext;

namespace tavelo::platform::linux {

enum class EncoderFamily { x264, vaapi, nvenc, qsv };

struct EncoderCandidate {
  const char* name;  // libavcodec's encoder name
  EncoderFamily family;
  bool hardware;
};

// Hardware encoders in the order they are tried, then the software one.
std::span<const EncoderCandidate> hardwareEncoders();
const EncoderCandidate& softwareEncoder();

// What no option carries and the session itself enforces.
struct SessionKnobs {
  double maxKeyFrameIntervalSeconds = 0;  // 0: none
};

// The options every session of `family` gets before any property: video range,
// keyframes only at the start and on request (no scene-cut keyframes, forced
// ones are IDR), slice threads for the software encoder, and the encoder's
// low-latency rate control when `lowLatency`. Non-zero when the encoder
// refuses one of them.
Status applyBaseOptions(AVCodecContext* context, EncoderFamily family, bool lowLatency,
                        int threads);

// The bound a phone's link needs on the stream's rate, applied just before the
// encoder opens, once the properties are known: the configured average
// bitrate is also the most it may send (a VBV buffer of two frame periods at
// the expected frame rate, 60 when none is set), so that no frame but the
// first keyframe is far above its share, and a still screen saves up no
// budget that the change after it would spend at once. Nothing when no
// bitrate is set.
Status applyRateBound(AVCodecContext* context, EncoderFamily family);

// One property as options of `family`. 0 when accepted; a property the
// encoder has no equivalent for is accepted when its value is what the encoder
// does anyway and refused (kStatusPropertyNotSupported) otherwise; a value of
// the wrong kind is refused with kStatusParameterError.
Status applyProperty(AVCodecContext* context, EncoderFamily family, CompressionProperty key,
                     const PropertyValue& value, SessionKnobs& knobs);

}  // namespace tavelo::platform::linux
