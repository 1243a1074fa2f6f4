#pragma once
// Screen capture for tests. Listing, starting and stopping complete on the
// task queue given at construction (a SimQueue: nothing happens until the test
// runs it), starts and stops after their configured delay. A stream delivers
// frames until its stop completes, as a real one does. The test sets the display list, scripts
// failures, and drives each stream: pushFrame/push deliver a frame on the stream's output
// queue while it runs, reportStop plays the system stopping it. Thread-safe.

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/Capture.h"

namespace tavelo::platform::sim {

class SimCaptureStream;

class SimScreenCapture final : public ScreenCapture {
 public:
  explicit SimScreenCapture(DispatchQueuePtr taskQueue);

  void getShareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion)
      override;
  CaptureStreamPtr makeStream(const CaptureDisplay& display,
                              const StreamConfiguration& configuration,
                              CaptureStopHandler onStop) override;

  void setDisplays(std::vector<CaptureDisplay> displays);
  // Failures for the next listing / for the streams made from now on (nullopt: none).
  void failListing(std::optional<CaptureError> error);
  void failAddOutput(std::optional<CaptureError> error);
  void failStart(std::optional<CaptureError> error);
  void failStop(std::optional<CaptureError> error);
  // How long a stream's start / stop takes before it completes (0 by
  // default): real ones take tens of milliseconds, and what arrives meanwhile
  // is what the tests must get right.
  void setStartDelay(double seconds);
  void setStopDelay(double seconds);

  std::vector<std::shared_ptr<SimCaptureStream>> streams() const;
  int listings() const;

 private:
  friend class SimCaptureStream;
  DispatchQueuePtr taskQueue_;
  mutable std::mutex mutex_;
  std::vector<CaptureDisplay> displays_;
  std::optional<CaptureError> listingError_;
  std::optional<CaptureError> addOutputError_;
  std::optional<CaptureError> startError_;
  std::optional<CaptureError> stopError_;
  double startDelay_ = 0;
  double stopDelay_ = 0;
  std::vector<std::shared_ptr<SimCaptureStream>> streams_;
  int listings_ = 0;
};

class SimCaptureStream final : public CaptureStream,
                               public std::enable_shared_from_this<SimCaptureStream> {
 public:
  SimCaptureStream(SimScreenCapture& owner, CaptureDisplay display,
                   StreamConfiguration configuration, CaptureStopHandler onStop);

  std::optional<CaptureError> addStreamOutput(CaptureFrameHandler handler,
                                              DispatchQueuePtr queue) override;
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;

  // A picture as a backend delivers it, `painted` being where the test drew
  // since the last one (nullopt: it does not say). Its damage is what a
  // backend would report: the painted rectangles clipped to the picture,
  // and the whole picture for the first frame of each start or when the
  // test does not say.
  void pushFrame(PixelBufferPtr picture, MediaTime stamp,
                 std::optional<Damage> painted = std::nullopt);
  // Any frame as it is, also one no backend delivers (without a picture).
  void push(CapturedFrame frame);
  // The system stops the stream: it stops running and onStop is called here.
  void reportStop(CaptureError error);

  const CaptureDisplay& display() const { return display_; }
  const StreamConfiguration& configuration() const { return configuration_; }
  bool running() const;
  int startCalls() const;
  int stopCalls() const;

 private:
  SimScreenCapture& owner_;
  CaptureDisplay display_;
  StreamConfiguration configuration_;
  CaptureStopHandler onStop_;
  mutable std::mutex mutex_;
  struct Output {
    CaptureFrameHandler handler;
    DispatchQueuePtr queue;
  };
  std::vector<Output> outputs_;
  bool running_ = false;
  bool started_ = false;  // a start completed and no frame has gone since
  int startCalls_ = 0;
  int stopCalls_ = 0;
};

}  // namespace tavelo::platform::sim
