#include "platform/linux/CompressX264Session.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/linux/CompressAnnexB.h"

extern "C" {
#include <x264.h>
}

namespace tavelo::platform::linux {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// x264 clamps a quantiser forced on a frame to the span between its own I and
// B constants, which the ratios below widen to about 11..51 around this P
// constant: every quantiser the rate control asks for is then honoured.
constexpr int kQpConstant = 31;
constexpr float kWideFactor = 10.0f;

std::optional<bool> asBool(const PropertyValue& v) {
  if (const auto* b = std::get_if<bool>(&v)) return *b;
  return std::nullopt;
}
std::optional<double> asNumber(const PropertyValue& v) {
  if (const auto* i = std::get_if<int64_t>(&v)) return static_cast<double>(*i);
  if (const auto* d = std::get_if<double>(&v)) return *d;
  return std::nullopt;
}
std::optional<std::string> asString(const PropertyValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}

// What the properties asked for, turned into x264's parameters when the
// encoder opens (its preset and tune must come first).
struct Settings {
  bool zeroLatency = false;
  bool fastest = false;
  bool highProfile = false;
  double fps = 60;
  int keyintMax = 0;  // 0: keyframes only on request
  double maxKeyFrameIntervalSeconds = 0;
  bool bt709 = false;
};

}  // namespace

struct X264Session::Core {
  struct Job {
    PixelBufferPtr image;
    MediaTime presentationTime;
    bool forceKey = false;
    std::optional<int> quantizer;
    std::optional<std::vector<RowSpan>> changedRows;
    CompressionOutputHandler handler;
  };

  const int width;
  const int height;
  const int threads;
  Settings settings;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool stopping = false;
  bool invalidated = false;
  bool busy = false;
  bool opened = false;
  std::thread::id worker;

  // Output thread only (and the opening thread before the first frame).
  x264_t* encoder = nullptr;
  std::optional<int64_t> lastKeyNanos;
  std::optional<int64_t> lastPts;
  AnnexBFramer framer;
  // Whether x264 coded the job before this one: a job's changed rows are
  // against that picture, so they hold only when x264 has it as its last.
  bool previousCoded = false;
  // One byte a macroblock: X264_MBINFO_CONSTANT where no row changed.
  // x264 reads it during the encode call only (no lookahead).
  std::vector<uint8_t> mbInfo;

  Core(int w, int h, int t) : width(w), height(h), threads(t) {}
  ~Core() {
    if (encoder) x264_encoder_close(encoder);
  }

  Status open() {
    x264_param_t p;
    const char* preset = settings.fastest ? "ultrafast" : "veryfast";
    if (x264_param_default_preset(&p, preset, settings.zeroLatency ? "zerolatency" : nullptr) < 0) {
      return kStatusParameterError;
    }
    p.i_log_level = X264_LOG_ERROR;
    p.i_width = width;
    p.i_height = height;
    p.i_csp = X264_CSP_NV12;
    // Slices on several threads: each frame is done sooner, with no frame
    // of delay per thread as frame threads would add.
    p.i_threads = std::max(1, threads);
    p.b_sliced_threads = 1;
    p.i_lookahead_threads = 1;
    p.rc.i_lookahead = 0;
    p.i_sync_lookahead = 0;
    p.i_bframe = 0;
    p.b_vfr_input = 0;
    p.i_fps_num = static_cast<uint32_t>(std::max(1.0, settings.fps) * 1000 + 0.5);
    p.i_fps_den = 1000;
    p.i_timebase_num = 1;
    p.i_timebase_den = 1'000'000'000;
    p.i_keyint_max = settings.keyintMax > 0 ? settings.keyintMax : X264_KEYINT_MAX_INFINITE;
    p.i_keyint_min = 1;
    p.i_scenecut_threshold = 0;
    p.b_intra_refresh = 0;
    // Parameter sets before every keyframe, in start-code form.
    p.b_repeat_headers = 1;
    p.b_annexb = 1;
    p.vui.b_fullrange = 0;
    if (settings.bt709) {
      p.vui.i_colorprim = 1;
      p.vui.i_transfer = 1;
      p.vui.i_colmatrix = 1;
    }
    p.rc.i_rc_method = X264_RC_CQP;
    p.rc.i_qp_constant = kQpConstant;
    p.rc.f_ip_factor = kWideFactor;
    p.rc.f_pb_factor = kWideFactor;
    p.rc.i_aq_mode = X264_AQ_NONE;
    p.rc.b_mb_tree = 0;
    // Blocks the capture did not touch are skipped without a look at them.
    // x264 skips such a block only where the picture it refers to was coded
    // at least as finely as this frame asks, so a refinement still refines.
    p.analyse.b_mb_info = 1;
    p.analyse.b_mb_info_update = 0;
    if (settings.highProfile && x264_param_apply_profile(&p, "high") < 0) {
      return kStatusParameterError;
    }
    encoder = x264_encoder_open(&p);
    return encoder ? 0 : kStatusEncoderNotFound;
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        busy = true;
      }
      process(std::move(job));
      {
        std::lock_guard lock(mutex);
        busy = false;
      }
      changed.notify_all();
    }
  }

  // Handlers run only while the session is valid; invalidate() waits for a
  // running one to return.
  void answer(const CompressionOutputHandler& handler, Status status, CompressedSamplePtr sample) {
    {
      std::lock_guard lock(mutex);
      if (invalidated || stopping) return;
    }
    handler(status, std::move(sample));
  }

  void process(Job job) {
    bool ready;
    {
      std::lock_guard lock(mutex);
      ready = opened;
    }
    if (!ready) {
      previousCoded = false;
      return answer(job.handler, kStatusInvalidSession, nullptr);
    }
    if (!job.image || job.image->width() != width || job.image->height() != height ||
        !job.presentationTime.valid) {
      previousCoded = false;
      return answer(job.handler, kStatusParameterError, nullptr);
    }
    int64_t pts = job.presentationTime.valueIn(kNanosPerSecond);
    // x264 refuses times that do not grow.
    if (lastPts && pts <= *lastPts) pts = *lastPts + 1;
    lastPts = pts;
    bool force = job.forceKey || !lastKeyNanos;
    if (settings.maxKeyFrameIntervalSeconds > 0 && lastKeyNanos &&
        pts - *lastKeyNanos >=
            static_cast<int64_t>(settings.maxKeyFrameIntervalSeconds * kNanosPerSecond)) {
      force = true;
    }
    x264_picture_t in;
    x264_picture_init(&in);
    in.img.i_csp = X264_CSP_NV12;
    in.img.i_plane = 2;
    // x264 only reads the planes: the picture is encoded where it lies.
    in.img.plane[0] = job.image->yPlane();
    in.img.i_stride[0] = job.image->yStride();
    in.img.plane[1] = job.image->uvPlane();
    in.img.i_stride[1] = job.image->uvStride();
    in.i_pts = pts;
    in.i_type = force ? X264_TYPE_IDR : X264_TYPE_AUTO;
    if (!force && previousCoded && job.changedRows) {
      markUnchangedBlocks(*job.changedRows);
      in.prop.mb_info = mbInfo.data();
    }
    int qp = std::clamp(job.quantizer.value_or(kX264DefaultQuantizer), 0, 51);
    in.i_qpplus1 = qp + 1;
    x264_nal_t* nals = nullptr;
    int count = 0;
    x264_picture_t out;
    int size = x264_encoder_encode(encoder, &nals, &count, &in, &out);
    // Without lookahead or B-frames every frame comes out at once.
    previousCoded = size > 0 && count > 0;
    if (!previousCoded) return answer(job.handler, kStatusParameterError, nullptr);
    // x264 writes a frame's units one after the other into one buffer.
    std::span<const uint8_t> bytes(nals[0].p_payload, static_cast<size_t>(size));
    answer(job.handler, 0, makeSample(bytes, out.b_keyframe != 0, pts));
  }

  void markUnchangedBlocks(const std::vector<RowSpan>& changed) {
    const int columns = (width + 15) / 16;
    const int rows = (height + 15) / 16;
    mbInfo.assign(static_cast<size_t>(columns) * static_cast<size_t>(rows), X264_MBINFO_CONSTANT);
    for (const RowSpan& span : changed) {
      int first = std::clamp(span.top, 0, height) / 16;
      int last = (std::clamp(span.bottom, 0, height) + 15) / 16;  // one past
      if (span.bottom <= span.top) continue;
      std::fill(mbInfo.begin() + static_cast<ptrdiff_t>(first) * columns,
                mbInfo.begin() + static_cast<ptrdiff_t>(last) * columns, uint8_t{0});
    }
  }

  CompressedSamplePtr makeSample(std::span<const uint8_t> stream, bool key, int64_t pts) {
    if (key) lastKeyNanos = pts;
    return framer.sample(stream, key, MediaTime::fromNanos(static_cast<uint64_t>(pts)));
  }
};

X264Session::X264Session(int width, int height, int threads)
    : core_(std::make_shared<Core>(width, height, threads)) {
  thread_ = std::thread([core = core_] { core->run(); });
  std::lock_guard lock(core_->mutex);
  core_->worker = thread_.get_id();
}

X264Session::~X264Session() {
  {
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->jobs.clear();
  }
  core_->changed.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released from inside one of its own handlers: the thread ends after the
    // handler returns and frees the encoder itself.
    thread_.detach();
  } else {
    thread_.join();
  }
}

Status X264Session::setProperty(CompressionProperty key, const PropertyValue& value) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->opened) return kStatusPropertyNotSupported;
  }
  Settings& s = core_->settings;
  auto flag = asBool(value);
  auto number = asNumber(value);
  auto text = asString(value);
  switch (key) {
    case CompressionProperty::realTime:
      if (!flag) return kStatusParameterError;
      s.zeroLatency = *flag;
      return 0;
    case CompressionProperty::allowFrameReordering:
      // B-frames would hold every frame back for the ones after it.
      if (!flag) return kStatusParameterError;
      return *flag ? kStatusPropertyNotSupported : 0;
    case CompressionProperty::profileLevel:
      if (!text) return kStatusParameterError;
      if (*text != kProfileLevelH264ConstrainedHighAutoLevel) return kStatusPropertyNotSupported;
      // Constrained high is the upper bound; the ultrafast preset stays
      // within Constrained Baseline (no CABAC, no 8x8 transform) and x264
      // signals the lowest profile the stream fits.
      s.highProfile = true;
      return 0;
    case CompressionProperty::averageBitRate:
      // The rate is the caller's: it picks each frame's quantiser.
      return number && *number > 0 ? 0 : kStatusParameterError;
    case CompressionProperty::expectedFrameRate:
      if (!number || !(*number > 0)) return kStatusParameterError;
      s.fps = *number;
      return 0;
    case CompressionProperty::maxKeyFrameInterval:
      if (!number || *number < 0) return kStatusParameterError;
      s.keyintMax = static_cast<int>(std::min<double>(*number, X264_KEYINT_MAX_INFINITE - 1));
      return 0;
    case CompressionProperty::maxKeyFrameIntervalDuration:
      if (!number || *number < 0) return kStatusParameterError;
      s.maxKeyFrameIntervalSeconds = *number;
      return 0;
    case CompressionProperty::maximizePowerEfficiency:
      if (!flag) return kStatusParameterError;
      return *flag ? kStatusPropertyNotSupported : 0;
    case CompressionProperty::prioritizeEncodingSpeedOverQuality:
      if (!flag) return kStatusParameterError;
      s.fastest = *flag;
      return 0;
    case CompressionProperty::colorPrimaries:
    case CompressionProperty::transferFunction:
    case CompressionProperty::yCbCrMatrix:
      if (!text) return kStatusParameterError;
      if (*text != kColorITU_R_709_2) return kStatusPropertyNotSupported;
      s.bt709 = true;
      return 0;
  }
  return kStatusPropertyNotSupported;
}

Status X264Session::prepareToEncodeFrames() {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->opened) return 0;
  }
  Status status = core_->open();
  if (status != 0) return status;
  std::lock_guard lock(core_->mutex);
  core_->opened = true;
  return 0;
}

Status X264Session::encodeFrame(PixelBufferPtr image, MediaTime presentationTime, MediaTime,
                                const std::optional<FrameProperties>& frameProperties,
                                CompressionOutputHandler handler) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->invalidated) return kStatusInvalidSession;
    Core::Job job{std::move(image), presentationTime, false,
                  std::nullopt,     std::nullopt,     std::move(handler)};
    if (frameProperties) {
      job.forceKey = frameProperties->forceKeyFrame;
      job.quantizer = frameProperties->quantizer;
      job.changedRows = frameProperties->changedRows;
    }
    core_->jobs.push_back(std::move(job));
  }
  core_->changed.notify_all();
  return 0;
}

void X264Session::invalidate() {
  std::unique_lock lock(core_->mutex);
  core_->invalidated = true;
  core_->jobs.clear();
  if (std::this_thread::get_id() == core_->worker) return;
  core_->changed.wait(lock, [&] { return !core_->busy; });
}

}  // namespace tavelo::platform::linux
