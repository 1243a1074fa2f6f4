#pragma once
// Screen capture on GNOME: the displays are this backend's own virtual
// monitors (MutterDisplays::capturable), and a stream of one of them takes
// the pictures of the PipeWire consumer that is the monitor (see
// DisplaysMutter.h) and converts each to NV12 at the configured size into a
// pool of reused buffers. Mutter sends a picture only when something was
// drawn, with the cursor in it: a still screen sends none and the stream
// then delivers nothing. Pictures that come sooner than the minimum frame
// interval, or while queueDepth samples still wait, are held and taken
// once allowed (the newest one wins), so that the last change always arrives.
// A stream of a monitor that ends reports it through the stop handler. The
// stream's lifecycle is the shared one (see common/CaptureStreamShell.h): a
// stream, and a monitor's consumer it may hold alone, is never torn down on
// the PipeWire thread.
//
// Listing, start and stop complete on this object's capture-task queue. Any
// thread.

#include <memory>

#include "platform/Capture.h"

namespace tavelo::platform::gnome {

class MutterDisplays;

class MutterScreenCapture final : public ScreenCapture {
 public:
  explicit MutterScreenCapture(std::shared_ptr<MutterDisplays> displays, int converterThreads = 4);

  void getShareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion)
      override;
  CaptureStreamPtr makeStream(const CaptureDisplay& display,
                              const StreamConfiguration& configuration,
                              CaptureStopHandler onStop) override;
  std::string serviceName() const override { return "Mutter"; }

 private:
  std::shared_ptr<MutterDisplays> displays_;
  int converterThreads_;
  DispatchQueuePtr tasks_;
};

}  // namespace tavelo::platform::gnome
