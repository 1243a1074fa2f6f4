#include "control/FramePump.h"

#include <algorithm>

#include "base/QueueCheck.h"
#include "base/StageTimes.h"
#include "video/H264Encoder.h"

namespace tavelo {

namespace {

// Host-clock nanoseconds, exactly (the phone echoes the stamp, and the
// benchmark finds a frame's stage times by it); before zero or invalid
// counts as 0.
uint64_t toNanos(platform::MediaTime time) {
  int64_t ns = time.valueIn(1'000'000'000);
  return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

}  // namespace

FramePump::FramePump(DispatchQueuePtr queue, const Clock& clock, std::function<bool()> hasClient)
    : queue_(std::move(queue)), clock_(clock), hasClient_(std::move(hasClient)) {}

FramePump::~FramePump() {
  if (refineItem_) refineItem_->cancel();
}

void FramePump::setEncoder(std::shared_ptr<H264Encoder> encoder) {
  TAVELO_CHECK_ON(queue_);
  encoder_ = std::move(encoder);
  lastBuffer_.reset();
  inFlight_ = 0;
}

const std::shared_ptr<H264Encoder>& FramePump::encoder() const {
  TAVELO_CHECK_ON(queue_);
  return encoder_;
}

void FramePump::onCapture(platform::PixelBufferPtr buffer, platform::MediaTime presentationTime,
                          const platform::Damage& damage) {
  TAVELO_CHECK_ON(queue_);
  if (encoder_ && buffer) encoder_->captured(*buffer, damage);
  // A frame that arrives while the previous one still waits replaces it:
  // frames are never queued.
  lastBuffer_ = std::move(buffer);
  lastTS_ = toNanos(presentationTime);
  fresh_ = true;
  dirty_ = true;
  pump();
}

void FramePump::requestKeyframe() {
  TAVELO_CHECK_ON(queue_);
  forceKey_ = true;
  dirty_ = true;
  pump();
}

void FramePump::frameAcknowledged() {
  TAVELO_CHECK_ON(queue_);
  inFlight_ = std::max(0, inFlight_ - 1);
  lastProgress_ = clock_.uptime();
  pump();
}

void FramePump::frameDropped(bool needsKeyframe) {
  TAVELO_CHECK_ON(queue_);
  inFlight_ = std::max(0, inFlight_ - 1);
  // A phone that reconnected without a hello gets nothing but delta frames
  // until somebody asks for a keyframe; the next pump (a frame or a tick)
  // sends one. Encoding here would make every drop an encode of its own.
  if (needsKeyframe) {
    forceKey_ = true;
    dirty_ = true;
  }
}

void FramePump::frameRejected(const H264Encoder* encoder) {
  TAVELO_CHECK_ON(queue_);
  if (encoder != encoder_.get()) return;
  // Counted in flight, a rejected frame would hold back the next good one
  // until the stall rule writes it off half a second later.
  inFlight_ = std::max(0, inFlight_ - 1);
  pump();
}

void FramePump::clearFrame() {
  TAVELO_CHECK_ON(queue_);
  lastBuffer_.reset();
}

void FramePump::pump() {
  TAVELO_CHECK_ON(queue_);
  if (!dirty_) return;
  if (!lastBuffer_) return;
  if (!encoder_) return;
  // A frame captured before a size change cannot be encoded by the encoder
  // of the new size: it would only be rejected. The next frame of the right
  // size is taken instead; the work stays pending.
  if (lastBuffer_->width() != encoder_->width || lastBuffer_->height() != encoder_->height) {
    lastBuffer_.reset();
    return;
  }
  if (!hasClient_()) return;
  double now = clock_.uptime();
  if (inFlight_ >= maxInFlight) {
    // Two frames unacknowledged: hold this one back until the flow moves, or
    // write them off after half a second without progress.
    if (now - lastProgress_ < stallSeconds) return;
    inFlight_ = 0;
    lastProgress_ = now;
  } else if (inFlight_ == 0) {
    lastProgress_ = now;
  }
  bool key = forceKey_;
  // A re-sent picture is stamped now, so the phone's echo measures this send.
  uint64_t stamp = fresh_ ? lastTS_ : clock_.hostTimeNanos();
  // A frame captured just before a re-send was stamped earlier than the
  // re-send; the phone must still see stamps that only grow.
  stamp = std::max(stamp, lastStamp_ + 1);
  stages::mark(stamp, stages::Stage::encodeStart);
  // Held back by the rate bound, the work stays pending: the next frame or
  // tick tries again.
  if (!encoder_->encode(lastBuffer_, stamp, key)) return;
  dirty_ = false;
  forceKey_ = false;
  fresh_ = false;
  lastStamp_ = stamp;
  ++inFlight_;
  scheduleRefine(quietDelay);
}

void FramePump::scheduleRefine(double delay) {
  if (refineItem_) refineItem_->cancel();
  refineItem_.reset();
  if (!encoder_ || !encoder_->wantsRefinement()) return;
  refineItem_ = queue_->asyncAfter(delay, [this] { refineIfQuiet(); });
}

void FramePump::refineIfQuiet() {
  TAVELO_CHECK_ON(queue_);
  refineItem_.reset();
  // New work, or nothing to refine on: the next encode looks again.
  if (dirty_ || !lastBuffer_ || !encoder_ || !hasClient_()) return;
  if (lastBuffer_->width() != encoder_->width || lastBuffer_->height() != encoder_->height) return;
  if (!encoder_->wantsRefinement()) return;
  if (inFlight_ >= maxInFlight) {
    if (clock_.uptime() - lastProgress_ < stallSeconds) return scheduleRefine(refineDelay);
    inFlight_ = 0;
  }
  if (inFlight_ == 0) lastProgress_ = clock_.uptime();
  uint64_t stamp = std::max(clock_.hostTimeNanos(), lastStamp_ + 1);
  stages::mark(stamp, stages::Stage::encodeStart);
  if (encoder_->refine(lastBuffer_, stamp)) {
    lastStamp_ = stamp;
    ++inFlight_;
  }
  // A refinement the budget did not allow yet waits for the window to move.
  scheduleRefine(refineDelay);
}

int FramePump::inFlight() const {
  TAVELO_CHECK_ON(queue_);
  return inFlight_;
}

uint64_t FramePump::lastStamp() const {
  TAVELO_CHECK_ON(queue_);
  return lastStamp_;
}

}  // namespace tavelo
