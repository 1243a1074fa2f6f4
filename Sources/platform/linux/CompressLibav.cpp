#include "platform/linux/CompressLibav.h"

#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/CompressLibavOptions.h"
#include "platform/linux/CompressLibavSession.h"
#include "platform/linux/CompressX264Session.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/hwcontext.h>
#include <libavutil/log.h>
}

namespace tavelo::platform::linux {
namespace {

struct Attempt {
  Status status = 0;
  CompressionSessionPtr session;
};

// A hardware encoder that is not there says so through FFmpeg's log ("Cannot
// load libcuda.so.1"), which goes to stderr: on a machine without one, every
// probe would print it. The probe's own status is what Tavelo reports.
thread_local bool probing = false;

void logUnlessProbing(void* context, int level, const char* format, va_list arguments) {
  if (probing) return;
  av_log_default_callback(context, level, format, arguments);
}

class QuietProbe {
 public:
  QuietProbe() { probing = true; }
  ~QuietProbe() { probing = false; }
  QuietProbe(const QuietProbe&) = delete;
  QuietProbe& operator=(const QuietProbe&) = delete;
};

// An allocated context with the base options, or null with `status` set.
AVCodecContext* makeContext(const AVCodec* codec, const EncoderCandidate& candidate, int width,
                            int height, bool lowLatency, int threads, AVBufferRef* device,
                            Status& status) {
  AVCodecContext* context = avcodec_alloc_context3(codec);
  if (!context) {
    status = AVERROR(ENOMEM);
    return nullptr;
  }
  context->width = width;
  context->height = height;
  // Presentation times travel in nanoseconds.
  context->time_base = AVRational{1, 1'000'000'000};
  context->pix_fmt = AV_PIX_FMT_NV12;
  if (device) {
    AVBufferRef* frames = av_hwframe_ctx_alloc(device);
    if (!frames) {
      status = AVERROR(ENOMEM);
      avcodec_free_context(&context);
      return nullptr;
    }
    auto* info = reinterpret_cast<AVHWFramesContext*>(frames->data);
    info->format = AV_PIX_FMT_VAAPI;
    info->sw_format = AV_PIX_FMT_NV12;
    info->width = width;
    info->height = height;
    info->initial_pool_size = 4;
    status = av_hwframe_ctx_init(frames);
    if (status < 0) {
      av_buffer_unref(&frames);
      avcodec_free_context(&context);
      return nullptr;
    }
    context->pix_fmt = AV_PIX_FMT_VAAPI;
    context->hw_frames_ctx = frames;
  }
  status = applyBaseOptions(context, candidate.family, lowLatency, threads);
  if (status < 0) {
    avcodec_free_context(&context);
    return nullptr;
  }
  return context;
}

Attempt tryEncoder(const EncoderCandidate& candidate, int width, int height, bool lowLatency,
                   int threads) {
  const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name);
  if (!codec) return {AVERROR_ENCODER_NOT_FOUND, nullptr};
  std::optional<QuietProbe> quiet;
  if (candidate.hardware) quiet.emplace();
  AVBufferRef* device = nullptr;
  if (candidate.family == EncoderFamily::vaapi) {
    int result = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, nullptr, nullptr, 0);
    if (result < 0) return {result, nullptr};
  }
  Status status = 0;
  if (candidate.hardware) {
    // Whether a hardware encoder works shows only when it is opened; try it
    // with the session's base settings, then start afresh for the session.
    AVCodecContext* trial =
        makeContext(codec, candidate, width, height, lowLatency, threads, device, status);
    if (trial) status = avcodec_open2(trial, codec, nullptr);
    avcodec_free_context(&trial);
    if (status < 0) {
      av_buffer_unref(&device);
      return {status, nullptr};
    }
  }
  AVCodecContext* context =
      makeContext(codec, candidate, width, height, lowLatency, threads, device, status);
  if (!context) {
    av_buffer_unref(&device);
    return {status, nullptr};
  }
  return {0, std::make_shared<LibavSession>(codec, context, candidate.family, device)};
}

}  // namespace

int usableCpuCount() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

int defaultEncoderThreads(int usableCpus) { return std::clamp(usableCpus / 2, 2, 4); }

LibavCompressor::LibavCompressor(LibavCompressorOptions options) : options_(options) {
  threads_ = options.threads > 0 ? options.threads : defaultEncoderThreads(usableCpuCount());
  // The encoders' informational chatter ("using cpu capabilities", ...) would
  // fill stderr on every stream-size change; errors still show.
  static std::once_flag quiet;
  std::call_once(quiet, [] {
    if (av_log_get_level() == AV_LOG_INFO) av_log_set_level(AV_LOG_ERROR);
    av_log_set_callback(logUnlessProbing);
  });
}

SessionCreation LibavCompressor::createSession(int32_t width, int32_t height,
                                               const EncoderSpecification& encoderSpec) {
  std::vector<EncoderCandidate> candidates;
  bool lowLatency = encoderSpec.enableLowLatencyRateControl.value_or(false);
  bool software = encoderSpec.enableHardwareAcceleratedVideoEncoder == false;
  if (!software) {
    auto hardware = hardwareEncoders();
    candidates.assign(hardware.begin(), hardware.end());
  }
  bool hardwareOnly =
      lowLatency || encoderSpec.requireHardwareAcceleratedVideoEncoder.value_or(false);
  if (!hardwareOnly) candidates.push_back(softwareEncoder());

  Status last = AVERROR_ENCODER_NOT_FOUND;
  for (const auto& candidate : candidates) {
    if (candidate.hardware && !options_.tryHardware) continue;
    const std::string key = std::string(candidate.name) + (lowLatency ? " low-latency" : "");
    if (candidate.hardware) {
      // A hardware encoder that failed once fails again: probing it at every
      // connection would only cost time.
      std::lock_guard lock(failedMutex_);
      if (auto failed = failedHardware_.find(key); failed != failedHardware_.end()) {
        last = failed->second;
        continue;
      }
    }
    // The software encoder is libx264 on its own API, which codes each frame
    // at the quantiser Tavelo's rate control picks; through libavcodec it
    // could only follow x264's own.
    if (!candidate.hardware) return {0, std::make_shared<X264Session>(width, height, threads_)};
    Attempt attempt = tryEncoder(candidate, width, height, lowLatency, threads_);
    if (attempt.session) return {0, std::move(attempt.session)};
    last = attempt.status;
    if (candidate.hardware) {
      std::lock_guard lock(failedMutex_);
      failedHardware_.emplace(key, attempt.status);
    }
  }
  return {last, nullptr};
}

}  // namespace tavelo::platform::linux
