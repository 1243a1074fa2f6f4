/*
 * Turns captured pictures into coded H.264 frames. setup() opens a session, captured() gathers the
 * rows that each capture damaged, and encode() asks the rate controller, where there is one,
 * whether and how finely to code a picture before submit() hands it to the session. refine() codes
 * a picture under a plan of its own. Results come back through the session's callback to handle()
 * and onOutput. Planning and results may meet on different threads, so rateMutex_ guards the rate
 * controller, and a ticket ties each plan to its result.
 */
#include "video/H264Encoder.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "base/StageTimes.h"
#include "video/PictureActivity.h"
#include "video/RateLog.h"

namespace tavelo {

using platform::CompressionProperty;
using platform::MediaTime;
using platform::PropertyValue;

std::shared_ptr<H264Encoder> H264Encoder::create(int64_t width, int64_t height, int64_t fps,
                                                 int64_t bitrate,
                                                 std::shared_ptr<platform::Compressor> compressor,
                                                 const Clock& clock) {
  return std::shared_ptr<H264Encoder>(
      new H264Encoder(width, height, fps, bitrate, std::move(compressor), clock));
}

H264Encoder::H264Encoder(int64_t width, int64_t height, int64_t fps, int64_t bitrate,
                         std::shared_ptr<platform::Compressor> compressor, const Clock& clock)
    : width(width),
      height(height),
      fps(fps),
      bitrate(bitrate),
      compressor_(std::move(compressor)),
      clock_(clock),
      damaged_(static_cast<int>(height)) {}

// Tries low-latency rate control first, then a required hardware encoder, then software. The last
// result is returned as it is, success or not, so setup() checks both the status and the session.
platform::SessionCreation H264Encoder::createSession() {
  auto w = static_cast<int32_t>(width);
  auto h = static_cast<int32_t>(height);
  platform::EncoderSpecification lowLatency;
  lowLatency.enableLowLatencyRateControl = true;
  auto created = compressor_->createSession(w, h, lowLatency);
  if (created.status == 0) return created;
  std::string fallback = "Tavelo: mode low-latency tidak tersedia (" +
                         std::to_string(created.status) + "), pakai encoder biasa";
  if (compressor_->firstTime(fallback)) NSLog(fallback);
  platform::EncoderSpecification hardware;
  hardware.requireHardwareAcceleratedVideoEncoder = true;
  created = compressor_->createSession(w, h, hardware);
  if (created.status == 0 && created.session) return created;
  // Without a hardware encoder the stream would have no picture at all, so a
  // software encoder is the last resort rather than giving up.
  fallback = "Tavelo: encoder hardware tidak tersedia (" + std::to_string(created.status) +
             "), pakai encoder software";
  if (compressor_->firstTime(fallback)) NSLog(fallback);
  platform::EncoderSpecification software;
  software.enableHardwareAcceleratedVideoEncoder = false;
  return compressor_->createSession(w, h, software);
}

bool H264Encoder::setup() {
  // A repeated call changes nothing. The session is stored only at the end, once it is configured
  // and prepared; until then encode() and refine() hand nothing on.
  if (session) return true;
  auto created = createSession();
  if (created.status != 0 || !created.session) {
    NSLog("Tavelo: gagal membuat encoder (" + std::to_string(created.status) + ")");
    return false;
  }
  configure(*created.session);
  created.session->prepareToEncodeFrames();
  // Only a session that takes a quantizer for each frame gets a rate controller. For others rate_
  // stays empty, encode() leaves no picture out, and the average bitrate set in configure() is
  // what steers the size.
  if (created.session->takesFrameQuantizer()) {
    std::lock_guard lock(rateMutex_);
    rate_.emplace(bitrate, static_cast<double>(fps));
  }
  session = std::move(created.session);
  return true;
}

void H264Encoder::configure(platform::CompressionSession& s) {
  // The two key frame limits agree: at 60 fps, 60 * 120 = 7200 frames last 120 seconds. Regular
  // key frames are therefore rare, and one needed sooner has to be asked for with forceKey.
  const std::pair<CompressionProperty, PropertyValue> properties[] = {
      {CompressionProperty::realTime, true},
      {CompressionProperty::allowFrameReordering, false},
      {CompressionProperty::profileLevel,
       std::string(platform::kProfileLevelH264ConstrainedHighAutoLevel)},
      {CompressionProperty::averageBitRate, bitrate},
      {CompressionProperty::expectedFrameRate, fps},
      {CompressionProperty::maxKeyFrameInterval, fps * 120},
      {CompressionProperty::maxKeyFrameIntervalDuration, int64_t{120}},
      {CompressionProperty::maximizePowerEfficiency, false},
      {CompressionProperty::prioritizeEncodingSpeedOverQuality, true},
      {CompressionProperty::colorPrimaries, std::string(platform::kColorITU_R_709_2)},
      {CompressionProperty::transferFunction, std::string(platform::kColorITU_R_709_2)},
      {CompressionProperty::yCbCrMatrix, std::string(platform::kColorITU_R_709_2)},
  };
  // A refused property is logged and passed over; the session is still used with the rest.
  for (const auto& [key, value] : properties) {
    platform::Status status = s.setProperty(key, value);
    if (status != 0) {
      NSLog("Tavelo: properti " + std::string(platform::propertyKeyText(key)) + " ditolak (" +
            std::to_string(status) + ")");
    }
  }
}

void H264Encoder::captured(const platform::PixelBuffer& picture, const platform::Damage& damage) {
  // Kept only as an address for encode() to compare. A buffer that was not the last one announced
  // here is treated as damaged everywhere.
  announced_ = &picture;
  // A picture of another size shares no rows with the one coded last.
  if (picture.width() != width || picture.height() != height) {
    damaged_.addAll();
    return;
  }
  damaged_.add(damage);
}

// Returns false only when the rate plan leaves the picture out. Its damage then stays in damaged_:
// if a picture that touched rows 0 to 10 is left out and the next touches rows 40 to 50, the next
// one is measured over both ranges.
bool H264Encoder::encode(platform::PixelBufferPtr buffer, uint64_t captureTS, bool forceKey) {
  if (!session) return true;
  std::optional<int> quantizer;
  uint64_t ticket = 0;
  // The first picture has nothing to be predicted from, so it is planned as a key frame. codedAny_
  // changes only after a plan is accepted, so if that picture is left out, the next one still
  // counts as first.
  bool key = forceKey || !codedAny_;
  bool rated;
  {
    std::lock_guard lock(rateMutex_);
    rated = rate_.has_value();
  }
  // Without its damage, a picture may differ anywhere.
  if (buffer.get() != announced_) damaged_.addAll();
  if (rated && buffer) {
    // Measured outside the lock: the output thread only waits for the plan.
    // A change is measured against the picture coded last, which is what
    // the encoder predicts it from, over the rows damaged since.
    double activity = key || !previous_ ? pictureActivity(*buffer)
                                        : changeActivity(*buffer, *previous_, damaged_.ranges());
    std::lock_guard lock(rateMutex_);
    FramePlan plan =
        rate_->plan(clock_.uptime(), key ? FrameKind::key : FrameKind::change, activity);
    if (!plan.encode) return false;
    quantizer = plan.quantizer;
    ticket = plan.ticket;
  }
  // What the session may leave alone: the rows no capture since the picture
  // handed to it last has touched.
  std::optional<std::vector<platform::RowSpan>> changedRows;
  // No list means that nothing is promised about the rows; an empty list says that none of them
  // changed.
  if (!key && previous_ && !damaged_.all()) {
    changedRows.emplace();
    for (const RowRange& r : damaged_.ranges()) changedRows->push_back({r.top, r.bottom});
  }
  // Reached only when the picture is really handed on. From here damage is counted against this
  // picture, and previous_ must be set before the buffer is moved away.
  codedAny_ = true;
  previous_ = buffer;
  damaged_.clear();
  submit(std::move(buffer), captureTS, forceKey, quantizer, ticket, std::move(changedRows));
  return true;
}

bool H264Encoder::wantsRefinement() const {
  std::lock_guard lock(rateMutex_);
  return rate_ && rate_->wantsRefinement();
}

bool H264Encoder::refine(platform::PixelBufferPtr buffer, uint64_t captureTS) {
  if (!session || !buffer) return false;
  {
    std::lock_guard lock(rateMutex_);
    // This early check spares measuring a picture that nobody wants refined. The lock is released
    // while measuring, so the plan below may still decline.
    if (!rate_ || !rate_->wantsRefinement()) return false;
  }
  double activity = pictureActivity(*buffer);
  FramePlan plan;
  {
    std::lock_guard lock(rateMutex_);
    plan = rate_->plan(clock_.uptime(), FrameKind::refine, activity);
  }
  if (!plan.encode) return false;
  // The refined picture becomes the reference for the next change. damaged_ is left alone, so rows
  // from captures not yet encoded still count in the next encode().
  previous_ = buffer;
  submit(std::move(buffer), captureTS, false, plan.quantizer, plan.ticket);
  return true;
}

void H264Encoder::submit(platform::PixelBufferPtr buffer, uint64_t captureTS, bool forceKey,
                         std::optional<int> quantizer, uint64_t ticket,
                         std::optional<std::vector<platform::RowSpan>> changedRows) {
  auto current = session;
  if (!current) return;
  MediaTime now = MediaTime::fromNanos(clock_.hostTimeNanos());
  MediaTime pts = now;
  // Timestamps must rise strictly. If the clock reads 5 s and the last stamp was also 5 s, this
  // frame gets 5.000001 s, one microsecond later.
  if (lastPTS_.valid && platform::compare(now, lastPTS_) <= 0) {
    pts = platform::add(lastPTS_, MediaTime::make(1, 1'000'000));
  }
  lastPTS_ = pts;
  std::optional<platform::FrameProperties> properties;
  if (forceKey || quantizer || changedRows) {
    properties = platform::FrameProperties{
        .forceKeyFrame = forceKey, .quantizer = quantizer, .changedRows = std::move(changedRows)};
  }
  // The result may arrive after the encoder is gone. The weak reference lets it be dropped then,
  // and a pending frame does not keep the encoder alive.
  std::weak_ptr<H264Encoder> weak = weak_from_this();
  current->encodeFrame(
      std::move(buffer), pts, MediaTime::invalid(), properties,
      [weak, captureTS, ticket](platform::Status status, platform::CompressedSamplePtr sample) {
        auto self = weak.lock();
        if (status != 0 || !sample) {
          NSLog("Tavelo: encode gagal " + std::to_string(status));
          // Ticket 0 marks a frame without a plan. For a planned one the rate controller must hear
          // that no coded size will follow. Success without a sample also counts as a failure
          // here, but onRejected is called only for a nonzero status.
          if (self && ticket != 0) {
            std::lock_guard lock(self->rateMutex_);
            if (self->rate_) self->rate_->lost(ticket);
          }
          if (status != 0 && self && self->onRejected) self->onRejected(status);
          if (self && self->onEncodeResult) self->onEncodeResult(false, status);
          return;
        }
        if (!self) return;
        stages::mark(captureTS, stages::Stage::encoded);
        self->handle(*sample, captureTS, ticket);
        if (self->onEncodeResult) self->onEncodeResult(true, status);
      });
}

void H264Encoder::handle(platform::CompressedSample& sample, uint64_t captureTS, uint64_t ticket) {
  // The coded size is reported before the bytes are moved out below, while sample.data still has
  // its length, and also when nobody listens to onOutput, so the rate account stays complete.
  if (ticket != 0) {
    std::lock_guard lock(rateMutex_);
    if (rate_) {
      if (auto coded = rate_->coded(ticket, sample.data.size())) ratelog::coded(captureTS, *coded);
    }
  }
  if (!onOutput) return;
  // The sample is already in the wire's form: its bytes move on uncopied.
  EncodedFrame frame;
  frame.data = std::move(sample.data);
  frame.keyframe = sample.keyframe;
  // Parameter sets go out only with key frames, where a decoder can start.
  if (sample.keyframe && sample.parameterSets) {
    frame.sps = sample.parameterSets->sps;
    frame.pps = sample.parameterSets->pps;
  }
  frame.captureTS = captureTS;
  onOutput(std::move(frame));
}

}  // namespace tavelo
