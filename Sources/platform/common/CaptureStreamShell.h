#pragma once
// The part of a capture stream every backend shares: the stream output, start
// and stop on the capture-task queue, the capture thread of a source that
// takes its pictures itself, delivery to the output's queue with at most
// queueDepth samples waiting, the stop report and teardown. A backend writes
// only its frame source: how pictures are grabbed or received, what changed,
// where the cursor is.
//
// Teardown: a source's own threads (the capture thread, a compositor's
// callback thread) never hold the stream, only a weak reference to it. A stop
// report is posted to the task queue with the stream in hand, so that when
// the report lets go of the last reference the stream, its source and
// whatever the source holds are destroyed there, never inside a callback of
// the thread that reported. Samples hold the stream weakly too.
//
// Threads: addStreamOutput before startCapture, from any thread; start and
// stop complete on the task queue; the stream may be destroyed on any thread
// except the source's own (see above), and destroying it stops capture.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/Capture.h"

namespace tavelo::platform {

// Seconds on the steady clock, for pacing.
double captureSeconds();

class CaptureStreamShell;

// What one start of a stream hands its source: the stream size and pacing
// asked for, and where the pictures go. Shared by the shell and the source's
// threads; every method may be called from any thread.
class CaptureOutput : public std::enable_shared_from_this<CaptureOutput> {
 public:
  int width = 0, height = 0;  // the stream size; 0 means the display's own
  double period = 0;          // the minimum frame interval in seconds, 0 for none
  int queueDepth = 3;
  int converterThreads = 1;

  // True while queueDepth frames still wait on the output's queue: a
  // picture taken now would wait longer than a newer one taken later.
  bool full() const { return waiting_->load() >= queueDepth; }
  // Posts one frame to the output's queue; `damage` as CapturedFrame has it.
  void deliver(PixelBufferPtr picture, MediaTime stamp, Damage damage);
  // The stream ended by itself: reported once, on the task queue, unless the
  // stream is being stopped anyway.
  void stopped(int64_t code, std::string description);
  bool stopping() const { return stopping_.load(); }

 private:
  friend class CaptureStreamShell;
  std::string domain_;
  CaptureFrameHandler handler_;
  DispatchQueuePtr queue_;
  DispatchQueuePtr tasks_;
  std::weak_ptr<CaptureStreamShell> stream_;
  std::shared_ptr<std::atomic<int>> waiting_ = std::make_shared<std::atomic<int>>(0);
  std::atomic<bool> stopping_{false};
  std::atomic<bool> reported_{false};
};

// A backend's picture source for one start of a stream (each start makes a
// new one). open() and close() run on the task queue, or close() where the
// stream is destroyed; the source is destroyed right after close().
class CaptureFrameSource {
 public:
  virtual ~CaptureFrameSource() = default;
  // Opens what the pictures come from. A pushed source starts handing them
  // to `output` from its producer's thread; a threaded one only prepares.
  // The output outlives every use the source makes of it.
  virtual std::optional<CaptureError> open(std::shared_ptr<CaptureOutput> output) = 0;
  // True when the source takes its pictures itself: the shell then runs
  // run() on a capture thread of the stream's own, from open() to close().
  virtual bool threaded() const { return false; }
  // The capture thread's body; returns soon after close() was called.
  virtual void run() {}
  // Ends delivery: wakes run() or detaches from the producer. Once it has
  // returned (and run() too) the source calls its output no more.
  virtual void close() = 0;
};
using CaptureSourceMaker = std::function<std::unique_ptr<CaptureFrameSource>()>;

class CaptureStreamShell final : public CaptureStream,
                                 public std::enable_shared_from_this<CaptureStreamShell> {
 public:
  // `domain` names the backend in its errors; `tasks` is the capture-task
  // queue start and stop complete on.
  CaptureStreamShell(std::string domain, StreamConfiguration configuration,
                     CaptureStopHandler onStop, DispatchQueuePtr tasks, int converterThreads,
                     CaptureSourceMaker makeSource);
  ~CaptureStreamShell() override;

  std::optional<CaptureError> addStreamOutput(CaptureFrameHandler handler,
                                              DispatchQueuePtr queue) override;
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;

 private:
  friend class CaptureOutput;
  std::optional<CaptureError> begin();
  void end();

  std::string domain_;
  StreamConfiguration configuration_;
  CaptureStopHandler onStop_;
  DispatchQueuePtr tasks_;
  int converterThreads_;
  CaptureSourceMaker makeSource_;

  std::mutex mutex_;
  CaptureFrameHandler handler_;
  DispatchQueuePtr queue_;
  std::unique_ptr<CaptureFrameSource> source_;
  std::shared_ptr<CaptureOutput> running_;  // the output of the start under way
  std::thread thread_;
};

}  // namespace tavelo::platform
