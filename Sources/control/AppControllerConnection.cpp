// The phone connection's lifecycle (main): the wait for the hello, the monitor
// and stream size that the hello decides, and the grace period after a drop
// (the "gracePeriod" setting, 20 s unless stored otherwise).

#include <cmath>
#include <string>

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "bridge/AdbBridge.h"
#include "control/AppController.h"
#include "control/CaptureSession.h"
#include "input/InputInjector.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"

namespace tavelo {

namespace {

constexpr double kHelloWait = 1.5;
constexpr double kShapeTolerance = 0.01;

void cancel(WorkItemPtr& item) {
  if (item) item->cancel();
  item.reset();
}

}  // namespace

void AppController::clientConnected() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (paused_) return;
  // A phone that comes back within the grace period keeps its monitor.
  cancel(teardown_);
  cancel(helloFallback_);
  helloFallback_ = std::make_shared<WorkItem>(
      weakly(shared_from_this(), [](AppController& self) { self.helloFallbackFired(); }));
  platform_.mainQueue->asyncAfter(kHelloWait, helloFallback_);
  refreshStatus();
}

void AppController::helloFallbackFired() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (hasClient() && !screen_->hasMonitor()) {
    NSLog("Tavelo: ukuran layar HP tidak diterima, pakai rasio bawaan");
    setupDisplay(0, 0);
  }
}

void AppController::setupDisplay(int64_t width, int64_t height) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (paused_) return;
  if (!hasClient()) return;
  cancel(helloFallback_);
  cancel(teardown_);
  double aspect = VirtualScreen::kDefaultAspect;
  if (width >= 1 && height >= 1) {
    aspect =
        static_cast<double>(std::max(width, height)) / static_cast<double>(std::min(width, height));
  }
  // A rebuild moves every window and puts taps where the other shape had
  // them; two phones that take the link from each other must not cost two.
  // So the monitor waits for a phone of another shape to stay: the one
  // before it that comes back within the hold keeps the monitor as it is.
  if (screen_->hasMonitor() && !(std::abs(screen_->aspect() - aspect) < kShapeTolerance)) {
    holdShapeChange(width, height);
    requestKeyframe();
    refreshStatus();
    return;
  }
  cancel(shapeHold_);
  applyDisplay(aspect, width, height);
}

void AppController::holdShapeChange(int64_t width, int64_t height) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  heldWidth_ = width;
  heldHeight_ = height;
  if (shapeHold_) return;  // the newest hello is what the hold ends with
  shapeHold_ = std::make_shared<WorkItem>(
      weakly(shared_from_this(), [](AppController& self) { self.shapeHoldFired(); }));
  platform_.mainQueue->asyncAfter(shapeHoldSeconds, shapeHold_);
}

void AppController::shapeHoldFired() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  shapeHold_.reset();
  if (paused_ || !hasClient()) return;
  int64_t width = heldWidth_, height = heldHeight_;
  double aspect = width >= 1 && height >= 1 ? static_cast<double>(std::max(width, height)) /
                                                  static_cast<double>(std::min(width, height))
                                            : VirtualScreen::kDefaultAspect;
  applyDisplay(aspect, width, height);
}

void AppController::applyDisplay(double aspect, int64_t width, int64_t height) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (screen_->hasMonitor() && !(std::abs(screen_->aspect() - aspect) < kShapeTolerance)) {
    NSLog("Tavelo: bentuk layar berubah, monitor dibuat ulang");
    removeMonitor();
  }
  setStreamSize(aspect, std::max(width, height), std::min(width, height));
  if (screen_->hasMonitor()) {
    // The phone is back on this monitor (or on the one being made): capture
    // runs, or tries once more.
    withCapture([](CaptureSession& s) { s.kick(); });
    requestKeyframe();
  } else {
    screen_->create(aspect, weakly(shared_from_this(),
                                   [](AppController& self, uint32_t id) { self.monitorMade(id); }));
  }
  refreshStatus();
}

void AppController::monitorMade(uint32_t displayID) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (displayID != 0) {
    input_->displayID.store(displayID);
    withCapture([displayID](CaptureSession& s) { s.setDisplay(displayID); });
    updatePresetTitles();
    applyPresetWhenReady(0);
    requestKeyframe();
  }
  refreshStatus();
}

void AppController::setStreamSize(double aspect, int64_t deviceW, int64_t deviceH) {
  StreamSize caps = streamCaps();
  StreamSize size = computeStreamSize(aspect, deviceW, deviceH, caps.width, caps.height);
  if (size.width == streamW_.load() && size.height == streamH_.load()) return;
  streamW_.store(size.width);
  streamH_.store(size.height);
  // The session makes the encoder of this size and restarts capture at it,
  // together: a frame is never encoded at a size the encoder does not have.
  // What the old encoder did says nothing about the new one.
  encodeHealth_->reset();
  withCapture([w = size.width, h = size.height](CaptureSession& s) { s.setStreamSize(w, h); });
  NSLog("Tavelo: ukuran video " + std::to_string(size.width) + "x" + std::to_string(size.height));
}

void AppController::clientDisconnected() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  refreshStatus();
  if (paused_) return;
  // A phone that came while this one was connected has its turn now.
  if (adb_) adb_->pollNow();
  auto item = std::make_shared<WorkItem>(
      weakly(shared_from_this(), [](AppController& self) { self.teardownFired(); }));
  cancel(helloFallback_);
  cancel(shapeHold_);  // its phone did not stay
  cancel(teardown_);
  teardown_ = item;
  platform_.mainQueue->asyncAfter(static_cast<double>(gracePeriod()), teardown_);
}

void AppController::teardownFired() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  teardown_.reset();
  if (hasClient()) return;
  // The encoder, the stream size and the aspect stay: a phone of the same
  // shape that comes back later reuses them.
  removeMonitor();
  refreshStatus();
}

}  // namespace tavelo
