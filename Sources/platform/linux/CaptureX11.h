#pragma once
// Screen capture on an X server: the displays are the screen's RandR monitors
// and outputs (see CaptureX11Displays.h), each captured from its region of
// the root window (see CaptureX11Source.h) by the shared capture stream (see
// common/CaptureStreamShell.h). Listing, starting and stopping run on this
// object's serial capture-task queue and complete there. Any thread.

#include <string>

#include "platform/Capture.h"

namespace tavelo::platform::linux {

class X11ScreenCapture final : public ScreenCapture {
 public:
  // `displayName` "" means $DISPLAY. `converterThreads`: libswscale's threads
  // per stream.
  explicit X11ScreenCapture(std::string displayName = "", int converterThreads = 4);

  void getShareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion)
      override;
  CaptureStreamPtr makeStream(const CaptureDisplay& display,
                              const StreamConfiguration& configuration,
                              CaptureStopHandler onStop) override;
  std::string serviceName() const override { return "server X"; }

 private:
  std::string displayName_;
  int converterThreads_;
  DispatchQueuePtr tasks_;
};

}  // namespace tavelo::platform::linux
