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
// A stream of a monitor that ends reports it through the stop handler, from
// the PipeWire thread.
//
// Listing, start and stop complete on one shared task queue. Any thread.

#include <memory>
#include <mutex>

#include "platform/Capture.h"

namespace tavelo::platform::gnome {

class MutterDisplays;
class PipeWireConsumer;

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

class MutterCaptureStream final : public CaptureStream,
                                  public std::enable_shared_from_this<MutterCaptureStream> {
 public:
  MutterCaptureStream(std::shared_ptr<MutterDisplays> displays, CaptureDisplay display,
                      StreamConfiguration configuration, CaptureStopHandler onStop,
                      DispatchQueuePtr tasks, int converterThreads);
  ~MutterCaptureStream() override;

  std::optional<CaptureError> addStreamOutput(CaptureSampleHandler handler, CaptureOutputType type,
                                              DispatchQueuePtr queue) override;
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;

 private:
  struct Sink;
  std::optional<CaptureError> begin();
  // The sink for the monitor as it is now; under mutex_.
  std::optional<CaptureError> prepare(Sink& sink);
  void end();

  std::shared_ptr<MutterDisplays> displays_;
  CaptureDisplay display_;
  StreamConfiguration configuration_;
  CaptureStopHandler onStop_;
  DispatchQueuePtr tasks_;
  int converterThreads_;

  std::mutex mutex_;
  CaptureSampleHandler handler_;
  DispatchQueuePtr queue_;
  std::shared_ptr<PipeWireConsumer> consumer_;
};

}  // namespace tavelo::platform::gnome
