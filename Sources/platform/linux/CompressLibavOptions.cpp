/*
 * Translates encoder-neutral settings into fields and named options of an AVCodecContext before it
 * is opened. applyBaseOptions comes first, applyProperty then runs once per property, and
 * applyRateBound comes last because it reads the bit rate and frame rate that the properties left
 * in the context. Within a call the helpers share an Options object, which writes either to the
 * encoder's private options or to libavcodec's common ones and remembers the first error. The
 * encoder family decides which option names and values are used.
 */
#include "platform/linux/CompressLibavOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
}

namespace tavelo::platform::linux {
namespace {

constexpr EncoderCandidate kHardware[] = {
    {"h264_vaapi", EncoderFamily::vaapi, true},
    {"h264_nvenc", EncoderFamily::nvenc, true},
    {"h264_qsv", EncoderFamily::qsv, true},
};
// LibavCompressor::createSession answers this candidate with an X264Session and does not pass it
// to tryEncoder, so on that path the name is not looked up in libavcodec.
constexpr EncoderCandidate kSoftware = {"libx264", EncoderFamily::x264, false};

// The rate bound's buffer, in frame periods: one would leave no room for a
// frame a little bigger than its share, many let a burst fill the link.
constexpr double kRateBufferFrames = 2;

// Option setters that keep the first failure and carry on with the rest.
struct Options {
  AVCodecContext* context;
  Status status = 0;

  // Reaches only options the chosen encoder itself defines; a name it lacks is an error. common()
  // reaches only the generic context, so the two are not interchangeable.
  void priv(const char* name, const char* value) {
    keep(av_opt_set(context->priv_data, name, value, 0));
  }
  void common(const char* name, const char* value) { keep(av_opt_set(context, name, value, 0)); }
  void common(const char* name, int64_t value) { keep(av_opt_set_int(context, name, value, 0)); }
  void keep(int result) {
    // A later success must not hide an earlier refusal. Options that did succeed stay set, so a
    // non-zero status does not mean the context is unchanged.
    if (result < 0 && status == 0) status = result;
  }
};

std::optional<bool> asBool(const PropertyValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}
// Integers and doubles both count, so 60 and 60.0 mean the same. A bool is not a number here, nor
// is the integer 1 a flag in asBool.
std::optional<double> asNumber(const PropertyValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}
std::optional<std::string> asString(const PropertyValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

Status realTime(Options& o, EncoderFamily family, bool on) {
  if (!on) return 0;
  switch (family) {
    case EncoderFamily::x264:
      // No lookahead, no frame threads, no B-frames, no buffering.
      o.priv("tune", "zerolatency");
      break;
    case EncoderFamily::nvenc:
      o.priv("tune", "ull");
      o.priv("zerolatency", "1");
      o.priv("delay", "0");
      break;
    case EncoderFamily::vaapi:
    case EncoderFamily::qsv:
      // One frame in flight: a deeper queue would hold a finished picture back until more frames
      // arrive.
      o.priv("async_depth", "1");
      break;
  }
  return o.status;
}

Status profile(Options& o, EncoderFamily, const std::string& value) {
  if (value != kProfileLevelH264ConstrainedHighAutoLevel) return kStatusPropertyNotSupported;
  // Constrained high is high without B-frames; none of these encoders names
  // it, and frame reordering is switched off separately.
  o.priv("profile", "high");
  return o.status;
}

Status powerEfficiency(Options& o, EncoderFamily family, bool on) {
  switch (family) {
    case EncoderFamily::vaapi:
    case EncoderFamily::qsv:
      // Written for off as well, so a later false undoes an earlier true.
      o.priv("low_power", on ? "1" : "0");
      return o.status;
    case EncoderFamily::x264:
    case EncoderFamily::nvenc:
      return on ? kStatusPropertyNotSupported : 0;
  }
  return 0;
}

Status speedOverQuality(Options& o, EncoderFamily family, bool on) {
  // False leaves the preset as it is; it does not reset one that an earlier true chose.
  if (!on) return 0;
  switch (family) {
    case EncoderFamily::x264:
      o.priv("preset", "ultrafast");
      break;
    case EncoderFamily::nvenc:
      o.priv("preset", "p1");
      break;
    case EncoderFamily::qsv:
      o.priv("preset", "veryfast");
      break;
    case EncoderFamily::vaapi:
      // Higher is faster; the driver clamps to the fastest level it has.
      o.priv("quality", "7");
      break;
  }
  return o.status;
}

Status colour(Options& o, const char* option, const std::string& value) {
  // LibavSession tags the frames it submits as BT.709, so another value here would contradict the
  // pictures.
  if (value != kColorITU_R_709_2) return kStatusPropertyNotSupported;
  o.common(option, "bt709");
  return o.status;
}

}  // namespace

std::span<const EncoderCandidate> hardwareEncoders() { return kHardware; }
const EncoderCandidate& softwareEncoder() { return kSoftware; }

Status applyBaseOptions(AVCodecContext* context, EncoderFamily family, bool lowLatency,
                        int threads) {
  Options o{context};
  context->color_range = AVCOL_RANGE_MPEG;
  context->flags |= AV_CODEC_FLAG_CLOSED_GOP;
  switch (family) {
    case EncoderFamily::x264:
      // libavcodec turns x264's slice threads into frame threads (a frame of
      // delay per thread) unless slice threading is asked for explicitly; and
      // an automatic count on a big machine is slower than a few threads.
      context->thread_count = threads;
      context->thread_type = FF_THREAD_SLICE;
      o.priv("sc_threshold", "0");
      o.priv("forced-idr", "1");
      break;
    case EncoderFamily::nvenc:
      o.priv("forced-idr", "1");
      if (lowLatency) o.priv("rc", "cbr");
      break;
    case EncoderFamily::qsv:
      o.priv("forced_idr", "1");
      if (lowLatency) o.priv("low_delay_brc", "1");
      break;
    case EncoderFamily::vaapi:
      if (lowLatency) o.priv("rc_mode", "CBR");
      break;
  }
  return o.status;
}

Status applyRateBound(AVCodecContext* context, EncoderFamily) {
  if (context->bit_rate <= 0) return 0;
  double fps =
      context->framerate.num > 0 && context->framerate.den > 0 ? av_q2d(context->framerate) : 60.0;
  context->rc_max_rate = context->bit_rate;
  // 4,000,000 bit/s at 60 fps gives 4,000,000 * 2 / 60 = 133,333 bits; at 30 fps it is 266,666.
  // The sum is done in double and capped because rc_buffer_size is an int while bit_rate is 64
  // bits wide.
  context->rc_buffer_size = static_cast<int>(std::min<double>(
      static_cast<double>(context->bit_rate) * kRateBufferFrames / fps, INT32_MAX));
  return 0;
}

Status applyProperty(AVCodecContext* context, EncoderFamily family, CompressionProperty key,
                     const PropertyValue& value, SessionKnobs& knobs) {
  Options o{context};
  // At most one of these three holds a value. Each case below tests the kind it needs, which is
  // how a value of the wrong kind becomes kStatusParameterError.
  auto flag = asBool(value);
  auto number = asNumber(value);
  auto text = asString(value);
  switch (key) {
    case CompressionProperty::realTime:
      return flag ? realTime(o, family, *flag) : kStatusParameterError;
    case CompressionProperty::allowFrameReordering:
      if (!flag) return kStatusParameterError;
      // True leaves the encoder's own B-frame setting in place; only false writes anything.
      if (!*flag) o.common("bf", int64_t{0});
      return o.status;
    case CompressionProperty::profileLevel:
      return text ? profile(o, family, *text) : kStatusParameterError;
    case CompressionProperty::averageBitRate:
      if (!number || *number <= 0) return kStatusParameterError;
      o.common("b", static_cast<int64_t>(*number));
      return o.status;
    case CompressionProperty::expectedFrameRate:
      // Phrased as !(x > 0) so that NaN is refused along with zero and negatives.
      if (!number || !(*number > 0)) return kStatusParameterError;
      // Stored as a fraction, 59.94 as 2997/50, and read back by applyRateBound to size the
      // buffer.
      context->framerate = av_d2q(*number, 1'000'000);
      return 0;
    case CompressionProperty::maxKeyFrameInterval:
      if (!number || *number < 0) return kStatusParameterError;
      o.common("g", static_cast<int64_t>(*number));
      return o.status;
    case CompressionProperty::maxKeyFrameIntervalDuration:
      if (!number || *number < 0) return kStatusParameterError;
      // Nothing reaches the encoder here: the session compares timestamps against this and forces
      // the keyframe itself.
      knobs.maxKeyFrameIntervalSeconds = *number;
      return 0;
    case CompressionProperty::maximizePowerEfficiency:
      return flag ? powerEfficiency(o, family, *flag) : kStatusParameterError;
    case CompressionProperty::prioritizeEncodingSpeedOverQuality:
      return flag ? speedOverQuality(o, family, *flag) : kStatusParameterError;
    case CompressionProperty::colorPrimaries:
      return text ? colour(o, "color_primaries", *text) : kStatusParameterError;
    case CompressionProperty::transferFunction:
      return text ? colour(o, "color_trc", *text) : kStatusParameterError;
    case CompressionProperty::yCbCrMatrix:
      return text ? colour(o, "colorspace", *text) : kStatusParameterError;
  }
  return kStatusPropertyNotSupported;
}

}  // namespace tavelo::platform::linux
