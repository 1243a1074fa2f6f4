// Pause and resume, the monitor's removal, and keyframe requests (main; a
// keyframe request may come from any queue). Capture itself is the capture
// session's: these only tell it what is wanted.

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "control/AppController.h"
#include "control/CaptureSession.h"
#include "input/InputInjector.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"

namespace tavelo {

void AppController::requestKeyframe() {
  withCapture([](CaptureSession& s) { s.requestKeyframe(); });
}

void AppController::removeMonitor() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  withCapture([](CaptureSession& s) { s.setDisplay(0); });
  screen_->release();
  input_->displayID.store(0);
}

void AppController::togglePause() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  paused_ = !paused_;
  pausedFlag_->setValue(paused_);
  server_->setAccepting(!paused_);
  withCapture([paused = paused_](CaptureSession& s) { s.setPaused(paused); });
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
