#pragma once
// H.264 compression as the encoder sees it: a Compressor creates sessions of
// one picture size; a session takes properties one by one (each answered with
// a status), then NV12 frames with a presentation time and an optional
// keyframe request, and answers every frame once, on its own output thread,
// with a status and a compressed sample: the frame's NAL units in start-code
// form, its keyframe flag and the session's SPS and PPS.
//
// Statuses are 0 for success and a platform code otherwise (logged in decimal).

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"
#include "platform/RowSpan.h"

namespace tavelo::platform {

using Status = int32_t;

// Status codes of the simulated and software paths (same meaning as the
// platform's codes of the same name).
inline constexpr Status kStatusParameterError = -12902;
inline constexpr Status kStatusPropertyNotSupported = -12900;
inline constexpr Status kStatusEncoderNotFound = -12908;
inline constexpr Status kStatusInvalidSession = -12903;

// What a session is asked to be when it is created. Absent fields are not asked.
struct EncoderSpecification {
  // The encoder's low-latency rate control.
  std::optional<bool> enableLowLatencyRateControl;
  // true: only a hardware encoder will do.
  std::optional<bool> requireHardwareAcceleratedVideoEncoder;
  // false: a software encoder is wanted.
  std::optional<bool> enableHardwareAcceleratedVideoEncoder;
};

enum class CompressionProperty {
  realTime,
  allowFrameReordering,
  profileLevel,
  averageBitRate,
  expectedFrameRate,
  maxKeyFrameInterval,
  maxKeyFrameIntervalDuration,
  maximizePowerEfficiency,
  prioritizeEncodingSpeedOverQuality,
  colorPrimaries,
  transferFunction,
  yCbCrMatrix,
};

// The property key's text as logged ("RealTime", "AverageBitRate", ...).
std::string_view propertyKeyText(CompressionProperty key);

// Named values for the string-valued properties.
inline constexpr std::string_view kProfileLevelH264ConstrainedHighAutoLevel =
    "H264_ConstrainedHigh_AutoLevel";
inline constexpr std::string_view kColorITU_R_709_2 = "ITU_R_709_2";

using PropertyValue = std::variant<bool, int64_t, double, std::string>;

// The parameter sets a session's keyframes depend on: the SPS and PPS NAL
// units, each with its header byte, without start code.
struct ParameterSets {
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  bool operator==(const ParameterSets&) const = default;
};

// One compressed frame in the form the phone decodes (H.264 Annex B), so
// that it reaches the wire without being rewritten.
struct CompressedSample {
  // Every NAL unit of the frame but SPS and PPS, in order, each behind
  // 00 00 00 01. The handler may move the bytes out.
  std::vector<uint8_t> data;
  bool keyframe = false;
  // The session's current parameter sets (shared while they stay the same);
  // null until it has both.
  std::shared_ptr<const ParameterSets> parameterSets;
  MediaTime presentationTime;
};
using CompressedSamplePtr = std::shared_ptr<CompressedSample>;

struct FrameProperties {
  bool forceKeyFrame = false;
  // The quantiser (0 to 51) this frame is coded at, for a session that takes
  // one per frame (the software encoder, under Tavelo's own rate control);
  // the others keep their own rate control and ignore it.
  std::optional<int> quantizer;
  // The rows that may differ from the picture handed to this session just
  // before (sorted, disjoint); absent when the picture may differ anywhere.
  // A session may leave the other rows' blocks as they were without looking
  // at them; one that cannot use it ignores it.
  std::optional<std::vector<RowSpan>> changedRows;
};

// status, sample (null when the frame was dropped).
using CompressionOutputHandler = std::function<void(Status status, CompressedSamplePtr sample)>;

class CompressionSession {
 public:
  virtual ~CompressionSession() = default;
  // Before prepareToEncodeFrames(). 0 when accepted.
  virtual Status setProperty(CompressionProperty key, const PropertyValue& value) = 0;
  virtual Status prepareToEncodeFrames() = 0;
  // True when the session codes each frame at the quantiser its frame
  // properties carry, so that the caller's rate control decides the rate.
  virtual bool takesFrameQuantizer() const { return false; }
  // From one thread at a time; returns at once. `handler` runs exactly once,
  // on the session's output thread, unless the session is invalidated first.
  virtual Status encodeFrame(PixelBufferPtr image, MediaTime presentationTime, MediaTime duration,
                             const std::optional<FrameProperties>& frameProperties,
                             CompressionOutputHandler handler) = 0;
  // Ends the session: once it returns, no handler runs any more and frames
  // still waiting are dropped without an answer. Any thread.
  virtual void invalidate() = 0;
};
using CompressionSessionPtr = std::shared_ptr<CompressionSession>;

struct SessionCreation {
  Status status = 0;
  CompressionSessionPtr session;  // may be null even with status 0
};

class Compressor {
 public:
  virtual ~Compressor() = default;
  // An H.264 session for width x height frames. Any thread.
  virtual SessionCreation createSession(int32_t width, int32_t height,
                                        const EncoderSpecification& encoderSpec) = 0;

  // True the first time `notice` is asked of this compressor, false after.
  // The encoder says each of its fallback lines once per compressor, which is
  // once per run: every connection makes a new encoder on the same machine.
  // Any thread.
  bool firstTime(const std::string& notice);

 private:
  std::mutex noticesMutex_;
  std::set<std::string> notices_;
};

}  // namespace tavelo::platform
