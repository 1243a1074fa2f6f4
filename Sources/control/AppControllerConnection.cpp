// The phone connection's lifecycle (main): the wait for the hello, the monitor
// and stream size that the hello decides, and the grace period after a drop.

#include <cmath>
#include <string>

#include "base/Log.h"
#include "control/AppController.h"
#include "input/InputInjector.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"
#include "video/Capturer.h"
#include "video/H264Encoder.h"

namespace tavelo {

namespace {

constexpr double kDefaultAspect = 2.1666666666666665;
constexpr double kHelloWait = 1.5;
constexpr double kGracePeriod = 20.0;
constexpr double kShapeTolerance = 0.01;

void cancel(WorkItemPtr& item) {
  if (item) item->cancel();
  item.reset();
}

}  // namespace

void AppController::clientConnected() {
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
  if (hasClient() && !screen_->display) {
    NSLog("Tavelo: ukuran layar HP tidak diterima, pakai rasio bawaan");
    setupDisplay(0, 0);
  }
}

void AppController::setupDisplay(int64_t width, int64_t height) {
  if (paused_) return;
  if (!hasClient()) return;
  cancel(helloFallback_);
  cancel(teardown_);
  double aspect = kDefaultAspect;
  if (width >= 1 && height >= 1) {
    aspect =
        static_cast<double>(std::max(width, height)) / static_cast<double>(std::min(width, height));
  }
  if (screen_->display && !(std::abs(screen_->aspect - aspect) < kShapeTolerance)) {
    NSLog("Tavelo: bentuk layar berubah, monitor dibuat ulang");
    removeMonitor();
  }
  setStreamSize(aspect, std::max(width, height), std::min(width, height));
  if (screen_->display) {
    if (!capturer_->stream()) startCapture();
  } else {
    if (!screen_->create(aspect)) {
      refreshStatus();
      return;
    }
    input_->displayID.store(screen_->display ? screen_->display->displayID() : 0);
    updatePresetTitles();
    applyPresetWhenReady(0);
  }
  requestKeyframe();
  refreshStatus();
}

void AppController::setStreamSize(double aspect, int64_t deviceW, int64_t deviceH) {
  StreamSize size = computeStreamSize(aspect, deviceW, deviceH, maxStreamW(), maxStreamH());
  if (size.width == streamW_.load() && size.height == streamH_.load() && encoder_) return;
  streamW_.store(size.width);
  streamH_.store(size.height);
  auto encoder = H264Encoder::create(size.width, size.height, fps(), bitrate(),
                                     platform_.compression, *platform_.clock);
  encoder->setup();
  encoder->onOutput = weakly(shared_from_this(), [](AppController& self, EncodedFrame f) {
    self.server_->send(std::move(f));
  });
  // The pump reads `encoder` on the capture queue: swap it there, and wait, so
  // that no frame goes to the old encoder once the size has changed.
  platform_.captureQueue->sync([&] {
    if (encoder_ && encoder_->session) {
      encoder_->session->invalidate();
      encoder_->session.reset();
    }
    encoder_ = encoder;
    lastBuffer_.reset();
    inFlight_ = 0;
  });
  server_->setStreamSize(size.width, size.height);
  NSLog("Tavelo: ukuran video " + std::to_string(size.width) + "x" + std::to_string(size.height));
  if (capturer_->stream()) {
    platform_.taskQueue->async([weak = weak_from_this(), capturer = capturer_] {
      capturer->stop([weak] {
        if (auto self = weak.lock())
          self->platform_.mainQueue->async(
              weakly(self, [](AppController& c) { c.startCapture(); }));
      });
    });
  }
}

void AppController::clientDisconnected() {
  refreshStatus();
  if (paused_) return;
  auto item = std::make_shared<WorkItem>(
      weakly(shared_from_this(), [](AppController& self) { self.teardownFired(); }));
  cancel(helloFallback_);
  cancel(teardown_);
  teardown_ = item;
  platform_.mainQueue->asyncAfter(kGracePeriod, teardown_);
}

void AppController::teardownFired() {
  teardown_.reset();
  if (hasClient()) return;
  // The encoder, the stream size and the aspect stay: a phone of the same
  // shape that comes back later reuses them.
  removeMonitor();
  refreshStatus();
}

}  // namespace tavelo
