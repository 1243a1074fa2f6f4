#include "video/H264Encoder.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "base/Log.h"
#include "base/StageTimes.h"
#include "video/PictureActivity.h"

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
      clock_(clock) {}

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
  if (session) return true;
  auto created = createSession();
  if (created.status != 0 || !created.session) {
    NSLog("Tavelo: gagal membuat encoder (" + std::to_string(created.status) + ")");
    return false;
  }
  configure(*created.session);
  created.session->prepareToEncodeFrames();
  if (created.session->takesFrameQuantizer()) {
    std::lock_guard lock(rateMutex_);
    rate_.emplace(bitrate, static_cast<double>(fps));
  }
  session = std::move(created.session);
  return true;
}

void H264Encoder::configure(platform::CompressionSession& s) {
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
  for (const auto& [key, value] : properties) {
    platform::Status status = s.setProperty(key, value);
    if (status != 0) {
      NSLog("Tavelo: properti " + std::string(platform::propertyKeyText(key)) + " ditolak (" +
            std::to_string(status) + ")");
    }
  }
}

bool H264Encoder::encode(platform::PixelBufferPtr buffer, uint64_t captureTS, bool forceKey) {
  if (!session) return true;
  std::optional<int> quantizer;
  uint64_t ticket = 0;
  bool key = forceKey || !codedAny_;
  bool rated;
  {
    std::lock_guard lock(rateMutex_);
    rated = rate_.has_value();
  }
  if (rated && buffer) {
    // Measured outside the lock: the output thread only waits for the plan.
    // A change is measured against the picture coded last, which is what
    // the encoder predicts it from.
    double activity =
        key || !previous_ ? pictureActivity(*buffer) : changeActivity(*buffer, *previous_);
    std::lock_guard lock(rateMutex_);
    FramePlan plan =
        rate_->plan(clock_.uptime(), key ? FrameKind::key : FrameKind::change, activity);
    if (!plan.encode) return false;
    quantizer = plan.quantizer;
    ticket = plan.ticket;
  }
  codedAny_ = true;
  previous_ = buffer;
  submit(std::move(buffer), captureTS, forceKey, quantizer, ticket);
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
    if (!rate_ || !rate_->wantsRefinement()) return false;
  }
  double activity = pictureActivity(*buffer);
  FramePlan plan;
  {
    std::lock_guard lock(rateMutex_);
    plan = rate_->plan(clock_.uptime(), FrameKind::refine, activity);
  }
  if (!plan.encode) return false;
  previous_ = buffer;
  submit(std::move(buffer), captureTS, false, plan.quantizer, plan.ticket);
  return true;
}

void H264Encoder::submit(platform::PixelBufferPtr buffer, uint64_t captureTS, bool forceKey,
                         std::optional<int> quantizer, uint64_t ticket) {
  auto current = session;
  if (!current) return;
  MediaTime now = MediaTime::fromNanos(clock_.hostTimeNanos());
  MediaTime pts = now;
  if (lastPTS_.valid && platform::compare(now, lastPTS_) <= 0) {
    pts = platform::add(lastPTS_, MediaTime::make(1, 1'000'000));
  }
  lastPTS_ = pts;
  std::optional<platform::FrameProperties> properties;
  if (forceKey || quantizer) {
    properties = platform::FrameProperties{.forceKeyFrame = forceKey, .quantizer = quantizer};
  }
  std::weak_ptr<H264Encoder> weak = weak_from_this();
  current->encodeFrame(std::move(buffer), pts, MediaTime::invalid(), properties,
                       [weak, captureTS, ticket](platform::Status status, uint32_t,
                                                 platform::CompressedSamplePtr sample) {
                         auto self = weak.lock();
                         if (status != 0 || !sample) {
                           NSLog("Tavelo: encode gagal " + std::to_string(status));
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
                         bool encoded = self->handle(*sample, captureTS, ticket);
                         if (self->onEncodeResult) self->onEncodeResult(encoded, status);
                       });
}

bool H264Encoder::handle(const platform::CompressedSample& sample, uint64_t captureTS,
                         uint64_t ticket) {
  if (!sample.dataBuffer) return false;

  bool notSync = false;
  if (sample.attachments && !sample.attachments->empty() &&
      sample.attachments->front().notSync.has_value()) {
    notSync = *sample.attachments->front().notSync;
  }
  bool keyframe = !notSync;

  int lengthSize = 4;
  std::optional<std::vector<uint8_t>> sps;
  std::optional<std::vector<uint8_t>> pps;
  if (sample.formatDescription) {
    auto take = [&](size_t index, std::optional<std::vector<uint8_t>>& into) {
      auto set = sample.formatDescription->parameterSetAtIndex(index);
      lengthSize = set.nalUnitHeaderLength;
      if (set.status == 0 && set.bytes != nullptr) into.emplace(set.bytes, set.bytes + set.size);
    };
    take(0, sps);
    take(1, pps);
  }

  const platform::BlockBuffer& block = *sample.dataBuffer;
  size_t total = block.dataLength();
  std::vector<uint8_t> bytes(total);
  if (block.copyDataBytes(0, bytes) != 0) return false;

  std::vector<uint8_t> out;
  out.reserve(total + 16);
  // Lengths wider than 8 bytes (or negative) cannot be read into an integer;
  // they are treated like a zero-sized field: nothing is converted.
  size_t n = lengthSize > 0 && lengthSize <= 8 ? static_cast<size_t>(lengthSize) : 0;
  if (n != 0 && total >= n) {
    size_t offset = 0;
    while (offset + n <= total) {
      uint64_t length = 0;
      for (size_t i = 0; i < n; ++i) length = (length << 8) | bytes[offset + i];
      if (length < 1) break;
      size_t start = offset + n;
      if (length > total - start) break;
      size_t end = start + static_cast<size_t>(length);
      static constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
      out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
      out.insert(out.end(), bytes.begin() + static_cast<std::ptrdiff_t>(start),
                 bytes.begin() + static_cast<std::ptrdiff_t>(end));
      offset = end;
    }
  }

  if (ticket != 0) {
    std::lock_guard lock(rateMutex_);
    if (rate_) rate_->coded(ticket, out.size());
  }
  if (!onOutput) return true;
  EncodedFrame frame;
  frame.data = std::move(out);
  frame.keyframe = keyframe;
  if (keyframe) {
    frame.sps = std::move(sps);
    frame.pps = std::move(pps);
  }
  frame.captureTS = captureTS;
  onOutput(std::move(frame));
  return true;
}

}  // namespace tavelo
