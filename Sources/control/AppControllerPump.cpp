// The frame pump (capture queue), capture start and restart, and pause (main).

#include <cmath>

#include "base/Log.h"
#include "control/AppController.h"
#include "input/InputInjector.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"
#include "video/Capturer.h"
#include "video/H264Encoder.h"

namespace tavelo {

namespace {

// Seconds to host-clock nanoseconds; negative or not-a-number counts as 0.
uint64_t toNanos(double seconds) {
  double ns = seconds * 1e9;
  if (!(ns > 0)) return 0;
  return static_cast<uint64_t>(ns);
}

}  // namespace

void AppController::onCapture(platform::PixelBufferPtr buffer,
                              platform::MediaTime presentationTime) {
  // A frame that arrives while the previous one still waits replaces it:
  // frames are never queued.
  lastBuffer_ = std::move(buffer);
  lastTS_ = toNanos(presentationTime.seconds());
  fresh_ = true;
  dirty_ = true;
  pump();
}

void AppController::pump() {
  if (!dirty_) return;
  if (!lastBuffer_) return;
  if (!hasClient()) return;
  double now = platform_.clock->uptime();
  if (inFlight_ >= maxInFlight) {
    // Two frames unacknowledged: hold this one back until the flow moves, or
    // write them off after half a second without progress.
    if (now - lastProgress_ < 0.5) return;
    inFlight_ = 0;
    lastProgress_ = now;
  } else if (inFlight_ == 0) {
    lastProgress_ = now;
  }
  dirty_ = false;
  bool key = forceKey_;
  forceKey_ = false;
  // A re-sent picture is stamped now, so the phone's echo measures this send.
  uint64_t stamp = fresh_ ? lastTS_ : platform_.clock->hostTimeNanos();
  fresh_ = false;
  ++inFlight_;
  encoder_->encode(lastBuffer_, stamp, key);
}

void AppController::requestKeyframe() {
  platform_.captureQueue->async(weakly(shared_from_this(), [](AppController& self) {
    self.forceKey_ = true;
    self.dirty_ = true;
    self.pump();
  }));
}

void AppController::frameAcknowledged() {
  inFlight_ = std::max(0, inFlight_ - 1);
  lastProgress_ = platform_.clock->uptime();
  pump();
}

void AppController::frameDropped() { inFlight_ = std::max(0, inFlight_ - 1); }

void AppController::startCapture() {
  if (!screen_->display) return;
  if (captureStarting_) return;
  if (!platform_.permissions->preflightScreenCaptureAccess()) {
    refreshStatus();
    return;
  }
  captureStarting_ = true;
  uint32_t displayID = screen_->display->displayID();
  platform_.taskQueue->async([weak = weak_from_this(), displayID] {
    auto self = weak.lock();
    if (!self) return;
    int64_t w = self->streamW_.load();
    int64_t h = self->streamH_.load();
    int64_t fps = *self->fps_;
    self->capturer_->start(displayID, w, h, fps,
                           [weak](std::optional<platform::CaptureError> error) {
                             auto self = weak.lock();
                             if (!self) return;
                             if (!error) {
                               NSLog("Tavelo: tangkapan berjalan");
                               self->requestKeyframe();
                               self->platform_.mainQueue->async(weakly(self, [](AppController& c) {
                                 c.captureStarting_ = false;
                                 c.captureRetry_ = 0;
                                 c.refreshStatus();
                               }));
                             } else {
                               NSLog("Tavelo: tangkapan gagal: " + error->localizedDescription);
                               self->platform_.mainQueue->async(weakly(self, [](AppController& c) {
                                 c.captureStarting_ = false;
                                 c.scheduleCaptureRestart();
                               }));
                             }
                           });
  });
}

void AppController::scheduleCaptureRestart() {
  if (screen_->display && captureRetry_ <= 29) {
    ++captureRetry_;
    // While a restart waits, the watchdog leaves capture alone: otherwise the
    // refresh below would start again at once, and every failure would be
    // retried in the same instant instead of 2 s later.
    ++pendingRestarts_;
    platform_.mainQueue->asyncAfter(2.0, weakly(shared_from_this(), [](AppController& self) {
                                      --self.pendingRestarts_;
                                      if (self.screen_->display && !self.capturer_->stream())
                                        self.startCapture();
                                    }));
  }
  refreshStatus();
}

void AppController::stopCaptureAsync() {
  platform_.taskQueue->async([capturer = capturer_] { capturer->stop(); });
}

void AppController::removeMonitor() {
  stopCaptureAsync();
  platform_.captureQueue->async(
      weakly(shared_from_this(), [](AppController& self) { self.lastBuffer_.reset(); }));
  screen_->display.reset();
  input_->displayID.store(0);
}

void AppController::togglePause() {
  paused_ = !paused_;
  pausedFlag_->setValue(paused_);
  server_->setAccepting(!paused_);
  if (paused_) {
    if (teardown_) {
      teardown_->cancel();
      teardown_.reset();
    }
    input_->releaseAll();
    removeMonitor();
    NSLog("Tavelo: dihentikan pengguna");
  } else {
    NSLog("Tavelo: dimulai lagi");
  }
  refreshStatus();
}

}  // namespace tavelo
