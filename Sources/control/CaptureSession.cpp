#include "control/CaptureSession.h"

#include <utility>

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "video/Capturer.h"
#include "video/H264Encoder.h"

namespace tavelo {

const char* phaseName(CaptureSession::Phase phase) {
  switch (phase) {
    case CaptureSession::Phase::idle:
      return "idle";
    case CaptureSession::Phase::starting:
      return "starting";
    case CaptureSession::Phase::running:
      return "running";
    case CaptureSession::Phase::waitingToRetry:
      return "waitingToRetry";
  }
  return "?";
}

std::shared_ptr<CaptureSession> CaptureSession::create(
    DispatchQueuePtr queue, std::shared_ptr<platform::ScreenCapture> capture,
    std::shared_ptr<platform::Compressor> compressor, const Clock& clock, int64_t fps,
    int64_t bitrate, Links links) {
  return std::shared_ptr<CaptureSession>(new CaptureSession(std::move(queue), std::move(capture),
                                                            std::move(compressor), clock, fps,
                                                            bitrate, std::move(links)));
}

CaptureSession::CaptureSession(DispatchQueuePtr queue,
                               std::shared_ptr<platform::ScreenCapture> capture,
                               std::shared_ptr<platform::Compressor> compressor, const Clock& clock,
                               int64_t fps, int64_t bitrate, Links links)
    : queue_(queue),
      capturer_(Capturer::create(std::move(capture), queue)),
      compressor_(std::move(compressor)),
      clock_(clock),
      fps_(fps),
      bitrate_(bitrate),
      links_(std::move(links)),
      pump_(queue, clock, links_.hasClient) {}

CaptureSession::~CaptureSession() {
  // The queue keeps its timer and delayed items until cancelled; without the
  // session they would only run to no effect.
  if (pumpTimer_) pumpTimer_->cancel();
  if (retry_) retry_->cancel();
}

void CaptureSession::post(std::function<void(CaptureSession&)> fn) {
  queue_->async(weakly(shared_from_this(), std::move(fn)));
}

void CaptureSession::start() {
  auto self = shared_from_this();
  // The capturer delivers on this session's queue, so frames go straight in.
  capturer_->onFrame = weakly(self, [](CaptureSession& s, const platform::CapturedFrame& frame) {
    s.pump_.onCapture(frame.picture, frame.stamp, frame.damage);
  });
  capturer_->onStopped = weakly(self, [](CaptureSession& s, const platform::CaptureError&) {
    s.post([](CaptureSession& c) { c.streamStopped(); });
  });
  pumpTimer_ =
      queue_->makeTimer(0, pumpInterval, weakly(self, [](CaptureSession& s) { s.pump_.pump(); }));
}

// ---- what is wanted ----

void CaptureSession::setDisplay(uint32_t displayID) {
  TAVELO_CHECK_ON(queue_);
  wanted_.displayID = displayID;
  if (displayID == 0) pump_.clearFrame();
  reconcile();
}

void CaptureSession::setStreamSize(int64_t width, int64_t height) {
  TAVELO_CHECK_ON(queue_);
  if (width == wanted_.width && height == wanted_.height && pump_.encoder()) return;
  auto encoder = H264Encoder::create(width, height, fps_, bitrate_, compressor_, clock_);
  encoder->setup();
  encoder->onOutput = links_.send;
  encoder->onEncodeResult = links_.encodeResult;
  std::weak_ptr<H264Encoder> weakEncoder = encoder;
  encoder->onRejected = [weak = weak_from_this(), weakEncoder](platform::Status) {
    auto self = weak.lock();
    if (!self) return;
    self->post([weakEncoder](CaptureSession& s) {
      // An encoder that has been replaced in the meantime is gone by now.
      if (auto e = weakEncoder.lock()) s.pump_.frameRejected(e.get());
    });
  };
  if (const auto& old = pump_.encoder(); old && old->session) {
    old->session->invalidate();
    old->session.reset();
  }
  pump_.setEncoder(std::move(encoder));
  wanted_.width = width;
  wanted_.height = height;
  if (links_.streamSizeChanged) links_.streamSizeChanged(width, height);
  reconcile();
}

void CaptureSession::setPaused(bool paused) {
  TAVELO_CHECK_ON(queue_);
  paused_ = paused;
  reconcile();
}

void CaptureSession::setPermitted(bool permitted) {
  TAVELO_CHECK_ON(queue_);
  if (permitted == permitted_) return;
  permitted_ = permitted;
  reconcile();
}

void CaptureSession::restart(bool resetRetries) {
  TAVELO_CHECK_ON(queue_);
  if (resetRetries) {
    retries_ = 0;
    gaveUp_ = false;
  }
  restartWanted_ = true;
  if (phase_ == Phase::waitingToRetry) {
    cancelRetry();
    phase_ = Phase::idle;
  }
  reconcile();
}

void CaptureSession::kick() {
  TAVELO_CHECK_ON(queue_);
  if (phase_ == Phase::starting || phase_ == Phase::running) return;
  kickWanted_ = true;
  if (phase_ == Phase::waitingToRetry) {
    cancelRetry();
    phase_ = Phase::idle;
  }
  reconcile();
}

// ---- deciding ----

bool CaptureSession::wantsCapture() const {
  return wanted_.displayID != 0 && wanted_.width > 0 && wanted_.height > 0 && !paused_ &&
         permitted_;
}

void CaptureSession::reconcile() {
  TAVELO_CHECK_ON(queue_);
  bool want = wantsCapture();
  // A restart asked for while capture cannot run is moot: the start that
  // follows once it can takes what is wanted then.
  if (!want) restartWanted_ = kickWanted_ = false;
  switch (phase_) {
    case Phase::idle:
      if (want && (!gaveUp_ || restartWanted_ || kickWanted_)) beginStart();
      break;
    case Phase::waitingToRetry:
      // The retry starts with whatever is wanted when it fires.
      if (!want) {
        cancelRetry();
        phase_ = Phase::idle;
      }
      break;
    case Phase::starting:
      // Never two starts at once: the outcome decides what comes next.
      break;
    case Phase::running:
      if (!want) {
        stopCapture();
        phase_ = Phase::idle;
      } else if (restartWanted_ || !(started_ == wanted_)) {
        beginStart();
      }
      break;
  }
}

void CaptureSession::beginStart() {
  restartWanted_ = kickWanted_ = false;
  cancelRetry();
  phase_ = Phase::starting;
  started_ = wanted_;
  uint64_t generation = ++generation_;
  // The capturer stops a running stream itself before it starts the new one.
  capturer_->start(started_.displayID, started_.width, started_.height, fps_,
                   [weak = weak_from_this(), generation](std::optional<platform::CaptureError> e) {
                     auto self = weak.lock();
                     if (!self) return;
                     self->post([generation, e = std::move(e)](CaptureSession& s) {
                       s.startFinished(generation, e);
                     });
                   });
}

void CaptureSession::startFinished(uint64_t generation,
                                   std::optional<platform::CaptureError> error) {
  TAVELO_CHECK_ON(queue_);
  if (generation != generation_ || phase_ != Phase::starting) return;
  if (!error) {
    NSLog("Tavelo: tangkapan berjalan");
    retries_ = 0;
    gaveUp_ = false;
    phase_ = Phase::running;
    pump_.requestKeyframe();
    // What changed while the start was under way (a new size, a paused
    // system, another monitor) is acted on now.
    reconcile();
    return;
  }
  NSLog("Tavelo: tangkapan gagal: " + error->localizedDescription);
  phase_ = Phase::idle;
  // The retry 2 s from now starts with what is wanted then: a restart asked
  // for in the meantime does not make it sooner.
  restartWanted_ = kickWanted_ = false;
  if (wantsCapture()) scheduleRetry();
}

void CaptureSession::streamStopped() {
  TAVELO_CHECK_ON(queue_);
  if (phase_ != Phase::running) return;
  phase_ = Phase::idle;
  if (wantsCapture()) scheduleRetry();
}

void CaptureSession::scheduleRetry() {
  if (retries_ >= maxRetries) {
    gaveUp_ = true;
    return;
  }
  ++retries_;
  phase_ = Phase::waitingToRetry;
  uint64_t generation = generation_;
  retry_ = queue_->asyncAfter(
      retryDelay,
      weakly(shared_from_this(), [generation](CaptureSession& s) { s.retryFired(generation); }));
}

void CaptureSession::retryFired(uint64_t generation) {
  TAVELO_CHECK_ON(queue_);
  if (generation != generation_ || phase_ != Phase::waitingToRetry) return;
  retry_.reset();
  phase_ = Phase::idle;
  reconcile();
}

void CaptureSession::cancelRetry() {
  if (retry_) retry_->cancel();
  retry_.reset();
}

void CaptureSession::stopCapture() {
  capturer_->stop();
  pump_.clearFrame();
}

// ---- the pump's inputs ----

void CaptureSession::requestKeyframe() { pump_.requestKeyframe(); }
void CaptureSession::connectionTaken() {
  TAVELO_CHECK_ON(queue_);
  // Written off as dropped, so that they hold no place the new phone needs.
  for (int i = 0; i < FramePump::maxInFlight; ++i) pump_.frameDropped(true);
  pump_.requestKeyframe();
}
void CaptureSession::frameAcknowledged() { pump_.frameAcknowledged(); }
void CaptureSession::frameDropped(bool needsKeyframe) { pump_.frameDropped(needsKeyframe); }

// ---- read access ----

CaptureSession::Phase CaptureSession::phase() const {
  TAVELO_CHECK_ON(queue_);
  return phase_;
}
int CaptureSession::retries() const {
  TAVELO_CHECK_ON(queue_);
  return retries_;
}
uint64_t CaptureSession::generation() const {
  TAVELO_CHECK_ON(queue_);
  return generation_;
}
int CaptureSession::inFlight() const { return pump_.inFlight(); }
int64_t CaptureSession::streamWidth() const {
  TAVELO_CHECK_ON(queue_);
  return wanted_.width;
}
int64_t CaptureSession::streamHeight() const {
  TAVELO_CHECK_ON(queue_);
  return wanted_.height;
}

}  // namespace tavelo
