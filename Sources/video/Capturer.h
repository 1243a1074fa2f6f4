#pragma once
// Captures one display and hands every complete frame, already at the stream
// size in NV12, with its stamp and damage, to onFrame on `queue()`
// ("tavelo.capture"; the samples are taken there, checked).
//
// start() and stop() are asynchronous: they return at once and call their
// completion later on a thread of the platform's choosing (never the caller's
// stack). start() fails with the platform's error or with the code-1 error
// when the display is not listed; retrying is the caller's business.
// onStopped reports the running stream stopping by itself (not one that
// stop() or a newer start() ended) and may be called on any thread. The callback slots are set
// before the first start(). `stream()` is readable from any thread. Always owned by a shared_ptr
// (see create()); the platform holds it weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "base/DispatchQueue.h"
#include "platform/Capture.h"

namespace tavelo {

class Capturer : public std::enable_shared_from_this<Capturer> {
 public:
  static std::shared_ptr<Capturer> create(std::shared_ptr<platform::ScreenCapture> capture,
                                          DispatchQueuePtr queue);

  const DispatchQueuePtr& queue() const { return queue_; }

  // Never without a picture.
  std::function<void(const platform::CapturedFrame& frame)> onFrame;
  std::function<void(const platform::CaptureError& error)> onStopped;

  // The running stream; null while capture is not running.
  platform::CaptureStreamPtr stream() const;

  // Stops any running stream first, then starts capture of `displayID` at
  // width x height, at most fps frames a second.
  void start(uint32_t displayID, int64_t width, int64_t height, int64_t fps,
             platform::CaptureCompletion completion);
  // Stops the running stream, if any; never fails.
  void stop(std::function<void()> completion = {});

 private:
  Capturer(std::shared_ptr<platform::ScreenCapture> capture, DispatchQueuePtr queue)
      : capture_(std::move(capture)), queue_(std::move(queue)) {}
  void startListed(const platform::ShareableContent& content, uint32_t displayID, int64_t width,
                   int64_t height, int64_t fps, platform::CaptureCompletion completion);
  void didOutputFrame(const platform::CapturedFrame& frame);
  void didStop(platform::CaptureStream& stream, const platform::CaptureError& error);

  std::shared_ptr<platform::ScreenCapture> capture_;
  DispatchQueuePtr queue_;
  // Written by start's completion, stop() and the stop report, which may run
  // on different threads.
  mutable std::mutex mutex_;
  platform::CaptureStreamPtr _stream;
};

}  // namespace tavelo
