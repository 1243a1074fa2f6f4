/*
 * Simulates screen capture without a real screen: displays, errors and delays are set on the
 * SimScreenCapture, and frames are fed by hand into the streams it made. Streams read the owner's
 * settings at the moment of each call, so a later change affects only later calls. Completions run
 * on the task queue and frames on the queue given with each output. The owner and each stream have
 * their own mutex; the two are not held together, and callbacks run with neither held, so they may
 * call back in.
 */
#include "platform/sim/CaptureSim.h"

#include <utility>

namespace tavelo::platform::sim {

SimScreenCapture::SimScreenCapture(DispatchQueuePtr taskQueue) : taskQueue_(std::move(taskQueue)) {}

void SimScreenCapture::getShareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion) {
  std::optional<ShareableContent> content;
  std::optional<CaptureError> error;
  {
    std::lock_guard lock(mutex_);
    ++listings_;
    if (listingError_) {
      // A listing error is used up by one listing, and the next one succeeds again. The
      // add-output, start and stop errors stay in force until they are replaced or cleared with
      // nullopt.
      error = std::exchange(listingError_, std::nullopt);
    } else {
      content = ShareableContent{displays_};
    }
  }
  taskQueue_->async([completion = std::move(completion), content = std::move(content),
                     error = std::move(error)] { completion(content, error); });
}

CaptureStreamPtr SimScreenCapture::makeStream(const CaptureDisplay& display,
                                              const StreamConfiguration& configuration,
                                              CaptureStopHandler onStop) {
  auto stream =
      std::make_shared<SimCaptureStream>(*this, display, configuration, std::move(onStop));
  std::lock_guard lock(mutex_);
  // Kept in order of creation, so streams() gives access to each stream made, and the list keeps
  // them alive. A stream refers back to its owner by plain reference, so the owner must outlive
  // the stream's use.
  streams_.push_back(stream);
  return stream;
}

void SimScreenCapture::setDisplays(std::vector<CaptureDisplay> displays) {
  std::lock_guard lock(mutex_);
  displays_ = std::move(displays);
}

void SimScreenCapture::failListing(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  listingError_ = std::move(error);
}

void SimScreenCapture::failAddOutput(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  addOutputError_ = std::move(error);
}

void SimScreenCapture::failStart(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  startError_ = std::move(error);
}

void SimScreenCapture::failStop(std::optional<CaptureError> error) {
  std::lock_guard lock(mutex_);
  stopError_ = std::move(error);
}

void SimScreenCapture::setStartDelay(double seconds) {
  std::lock_guard lock(mutex_);
  startDelay_ = seconds;
}

void SimScreenCapture::setStopDelay(double seconds) {
  std::lock_guard lock(mutex_);
  stopDelay_ = seconds;
}

std::vector<std::shared_ptr<SimCaptureStream>> SimScreenCapture::streams() const {
  std::lock_guard lock(mutex_);
  return streams_;
}

int SimScreenCapture::listings() const {
  std::lock_guard lock(mutex_);
  return listings_;
}

SimCaptureStream::SimCaptureStream(SimScreenCapture& owner, CaptureDisplay display,
                                   StreamConfiguration configuration, CaptureStopHandler onStop)
    : owner_(owner),
      display_(display),
      configuration_(std::move(configuration)),
      onStop_(std::move(onStop)) {}

std::optional<CaptureError> SimCaptureStream::addStreamOutput(CaptureFrameHandler handler,
                                                              DispatchQueuePtr queue) {
  {
    std::lock_guard lock(owner_.mutex_);
    if (owner_.addOutputError_) return owner_.addOutputError_;
  }
  std::lock_guard lock(mutex_);
  outputs_.push_back({std::move(handler), std::move(queue)});
  return std::nullopt;
}

void SimCaptureStream::startCapture(CaptureCompletion completion) {
  std::optional<CaptureError> error;
  double delay;
  {
    std::lock_guard lock(owner_.mutex_);
    // Error and delay are copied under the owner's lock now; changing them during the delay does
    // not alter this start.
    error = owner_.startError_;
    delay = owner_.startDelay_;
  }
  auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    ++startCalls_;
  }
  // Capturing self keeps the stream alive through the delay. Until the task runs the stream is not
  // running, so frames pushed meanwhile are dropped.
  owner_.taskQueue_->asyncAfter(delay, [self, error, completion = std::move(completion)] {
    if (!error) {
      // The lock's scope ends before the completion is called, so a completion may push frames or
      // stop the stream without deadlock.
      std::lock_guard lock(self->mutex_);
      self->running_ = true;
      self->started_ = true;
    }
    completion(error);
  });
}

void SimCaptureStream::stopCapture(CaptureCompletion completion) {
  std::optional<CaptureError> error;
  double delay;
  {
    std::lock_guard lock(owner_.mutex_);
    error = owner_.stopError_;
    delay = owner_.stopDelay_;
  }
  auto self = shared_from_this();
  {
    std::lock_guard lock(mutex_);
    ++stopCalls_;
  }
  owner_.taskQueue_->asyncAfter(delay, [self, error, completion = std::move(completion)] {
    {
      std::lock_guard lock(self->mutex_);
      // Cleared even when the stop reports an error. Frames pushed during the stop delay are still
      // delivered.
      self->running_ = false;
    }
    completion(error);
  });
}

void SimCaptureStream::pushFrame(PixelBufferPtr picture, MediaTime stamp,
                                 std::optional<Damage> painted) {
  int width = picture ? picture->width() : 0;
  int height = picture ? picture->height() : 0;
  bool first;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    // Takes the mark left by a successful start, so one frame per start counts as first. After
    // start, frame A has the whole picture as damage and frame B only its painted areas; after a
    // stop and another start, the next frame is whole again.
    first = std::exchange(started_, false);
  }
  Damage damage;
  if (first || !painted) {
    // A missing `painted` means the changed area is unknown, so everything counts as changed. An
    // empty list is different: it yields a frame with no damage.
    damage = wholePicture(width, height);
  } else {
    for (const auto& r : *painted) {
      PictureRect inside = clipped(r, width, height);
      // Rectangles with nothing left after clipping to the picture are skipped. A null picture is
      // measured as 0 by 0.
      if (inside.width > 0) damage.push_back(inside);
    }
  }
  push(CapturedFrame{std::move(picture), stamp, std::move(damage)});
}

void SimCaptureStream::push(CapturedFrame frame) {
  std::vector<Output> outputs;
  {
    std::lock_guard lock(mutex_);
    // Checked again because pushFrame() released the lock in between, and because push() can be
    // called directly with a frame whose damage is already set.
    if (!running_) return;
    outputs = outputs_;
  }
  auto self = shared_from_this();
  for (auto& output : outputs) {
    // Each output gets its own copy of the handler and frame, and self keeps the stream valid for
    // the handler's reference. A frame already queued is still delivered if the stream stops
    // before the task runs.
    output.queue->async([self, handler = output.handler, frame] { handler(*self, frame); });
  }
}

void SimCaptureStream::reportStop(CaptureError error) {
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  // Called directly on the caller's thread, not through the task queue. The flag is cleared first,
  // so the handler sees running() as false.
  if (onStop_) onStop_(*this, error);
}

bool SimCaptureStream::running() const {
  std::lock_guard lock(mutex_);
  return running_;
}

int SimCaptureStream::startCalls() const {
  std::lock_guard lock(mutex_);
  return startCalls_;
}

int SimCaptureStream::stopCalls() const {
  std::lock_guard lock(mutex_);
  return stopCalls_;
}

}  // namespace tavelo::platform::sim
