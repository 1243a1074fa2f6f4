#pragma once
// The pictures of one region of an X screen, for a capture stream (see
// common/CaptureStreamShell.h). open() makes its own X connection; its
// capture thread waits for damage (or the next pointer poll), takes at most
// one frame per minimum frame interval, converts it to NV12 at the stream
// size into a pooled buffer and hands it on. Unchanged screens give nothing.
// While queueDepth frames wait, a change is held and
// taken once there is room. When the monitor moves or changes its mode the
// source follows it. A broken connection or a monitor that vanished ends the
// thread with a stop report.
//
// Threads: open() and close() on the capture-task queue (close() also where
// the stream is destroyed), run() on the stream's capture thread.

#include <memory>
#include <string>

#include "platform/common/CaptureStreamShell.h"

namespace tavelo::platform::linux {

class X11CaptureSource final : public CaptureFrameSource {
 public:
  // `displayName` "" means $DISPLAY.
  X11CaptureSource(std::string displayName, CaptureDisplay display);
  ~X11CaptureSource() override;

  std::optional<CaptureError> open(std::shared_ptr<CaptureOutput> output) override;
  bool threaded() const override { return true; }
  void run() override;
  void close() override;

 private:
  struct Loop;
  std::string displayName_;
  CaptureDisplay display_;
  std::unique_ptr<Loop> loop_;
};

}  // namespace tavelo::platform::linux
