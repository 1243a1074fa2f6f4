#pragma once
// A capture stream of one region of an X screen. startCapture opens its own X
// connection and starts a capture thread; the thread waits for damage (or the
// next pointer poll), takes at most one frame per minimum frame interval,
// converts it to NV12 at the configured size into a pooled buffer and posts
// the sample to the output's queue. Unchanged screens give idle samples (no
// picture). At most queueDepth samples wait on the queue; newer frames are
// dropped while it is full. When the monitor moves or changes its mode the
// stream follows it. A broken connection or a monitor that vanished ends the
// thread and is reported through the stop handler (on the capture thread).
//
// start/stop complete on the shared capture-task queue. The stream may be
// destroyed on any thread; destroying it stops the thread.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/Capture.h"

namespace tavelo::platform::linux {

class X11CaptureStream final : public CaptureStream,
                               public std::enable_shared_from_this<X11CaptureStream> {
 public:
  X11CaptureStream(std::string displayName, CaptureDisplay display,
                   StreamConfiguration configuration, CaptureStopHandler onStop,
                   DispatchQueuePtr tasks, int converterThreads);
  ~X11CaptureStream() override;

  std::optional<CaptureError> addStreamOutput(CaptureSampleHandler handler, CaptureOutputType type,
                                              DispatchQueuePtr queue) override;
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;

 private:
  struct Loop;
  std::optional<CaptureError> begin();
  void end();

  std::string displayName_;
  CaptureDisplay display_;
  StreamConfiguration configuration_;
  CaptureStopHandler onStop_;
  DispatchQueuePtr tasks_;
  int converterThreads_;

  std::mutex mutex_;
  CaptureSampleHandler handler_;
  DispatchQueuePtr queue_;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace tavelo::platform::linux
