// The phone's messages, on the server's queue: each becomes one action,
// moved to the queue that owns the state it touches.

#include <string>

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "control/AppController.h"
#include "control/CaptureSession.h"
#include "control/StreamSize.h"
#include "input/InputInjector.h"
#include "link/Wire.h"

namespace tavelo {

void AppController::handle(uint8_t type, std::span<const uint8_t> payload) {
  TAVELO_CHECK_ON(platform_.netQueue);
  switch (type) {
    case wire::kHello:
      handleHello(payload);
      break;
    case wire::kFrameAck:
      handleFrameAck(payload);
      break;
    case wire::kKeyframeRequest:
      requestKeyframe();
      break;
    case wire::kPointer:
      if (auto p = parsePointer(payload)) input_->mouse(p->op, p->button, p->nx, p->ny);
      break;
    case wire::kScroll:
      if (auto s = parseScroll(payload)) input_->scroll(s->ndx, s->ndy);
      break;
    default:
      break;
  }
}

void AppController::handleHello(std::span<const uint8_t> payload) {
  auto hello = parseHello(payload);
  if (!hello) return;
  NSLog("Tavelo: HP v" + std::to_string(hello->version) + " layar " + std::to_string(hello->width) +
        "x" + std::to_string(hello->height));
  int64_t w = hello->width;
  int64_t h = hello->height;
  // A size no phone has counts as none: the default shape, as without a hello.
  if (!usableScreenSize(w, h)) {
    if (w != 0 || h != 0)
      NSLog("Tavelo: ukuran layar HP " + std::to_string(w) + "x" + std::to_string(h) +
            " tidak wajar, pakai rasio bawaan");
    w = h = 0;
  }
  platform_.mainQueue->async(
      weakly(shared_from_this(), [w, h](AppController& self) { self.setupDisplay(w, h); }));
}

void AppController::handleFrameAck(std::span<const uint8_t> payload) {
  auto ack = parseFrameAck(payload);
  if (!ack) return;
  uint64_t now = platform_.clock->hostTimeNanos();
  // Every acknowledgement frees a place, whatever its stamp says.
  withCapture([](CaptureSession& s) { s.frameAcknowledged(); });
  if (now <= ack->captureTS) return;
  double sample = static_cast<double>(now - ack->captureTS) / 1'000'000.0;
  if (sample >= 2000) return;
  platform_.mainQueue->async(
      weakly(shared_from_this(), [sample](AppController& self) { self.updateLatency(sample); }));
}

void AppController::updateLatency(double sample) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  latencyMs_ = latencyMs_ == 0 ? sample : latencyMs_ * 0.9 + sample * 0.1;
}

}  // namespace tavelo
