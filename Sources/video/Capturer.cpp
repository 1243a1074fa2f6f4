/*
 * Runs display capture as a chain of callbacks: start() stops the old stream and asks for the
 * shareable content, then startListed() finds the display, builds a stream, attaches the frame
 * output and starts it. _stream is set only once a stream has started. That pointer, guarded by
 * the mutex, is what stop() takes away and what didStop() compares against to tell an unexpected
 * stop from an intended one.
 */
#include "video/Capturer.h"

#include <string>
#include <utility>

#include "base/Log.h"
#include "base/QueueCheck.h"

namespace tavelo {

using platform::CaptureError;

// The private constructor rules out make_shared. Shared ownership is required, because start()
// calls shared_from_this().
std::shared_ptr<Capturer> Capturer::create(std::shared_ptr<platform::ScreenCapture> capture,
                                           DispatchQueuePtr queue) {
  return std::shared_ptr<Capturer>(new Capturer(std::move(capture), std::move(queue)));
}

platform::CaptureStreamPtr Capturer::stream() const {
  std::lock_guard lock(mutex_);
  return _stream;
}

void Capturer::stop(std::function<void()> completion) {
  platform::CaptureStreamPtr old;
  {
    // The stream is taken out under the lock but stopped outside it, so a callback may enter this
    // object again without deadlock. With _stream already null, didStop() treats a report from the
    // old stream as not current.
    std::lock_guard lock(mutex_);
    old = std::move(_stream);
    _stream.reset();
  }
  if (!old) {
    if (completion) completion();
    return;
  }
  // A failure to stop leaves nothing to do: the stream is forgotten either way.
  old->stopCapture([old, completion = std::move(completion)](std::optional<CaptureError>) {
    if (completion) completion();
  });
}

void Capturer::start(uint32_t displayID, int64_t width, int64_t height, int64_t fps,
                     platform::CaptureCompletion completion) {
  // The strong reference travels through the whole chain, so the capturer lives until the start
  // has succeeded or failed.
  auto self = shared_from_this();
  stop([self, displayID, width, height, fps, completion = std::move(completion)]() mutable {
    self->capture_->getShareableContent(
        [self, displayID, width, height, fps, completion = std::move(completion)](
            std::optional<platform::ShareableContent> content,
            std::optional<CaptureError> error) mutable {
          if (error) {
            completion(std::move(error));
            return;
          }
          // Missing content without an error counts as an empty list and ends in the "display not
          // listed" error.
          self->startListed(content ? *content : platform::ShareableContent{}, displayID, width,
                            height, fps, std::move(completion));
        });
  });
}

void Capturer::startListed(const platform::ShareableContent& content, uint32_t displayID,
                           int64_t width, int64_t height, int64_t fps,
                           platform::CaptureCompletion completion) {
  const platform::CaptureDisplay* display = nullptr;
  for (const auto& candidate : content.displays) {
    if (candidate.displayID == displayID) {
      display = &candidate;
      break;
    }
  }
  if (display == nullptr) {
    completion(CaptureError{"Tavelo", 1,
                            "Monitor virtual belum terlihat oleh " + capture_->serviceName()});
    return;
  }

  platform::StreamConfiguration configuration;
  configuration.width = width;
  configuration.height = height;
  // The shortest time between two frames: 60 fps gives 1/60 of a second.
  configuration.minimumFrameInterval = platform::MediaTime::make(1, static_cast<int32_t>(fps));
  configuration.queueDepth = 5;
  configuration.showsCursor = true;

  // The stream's callbacks hold the capturer weakly: it owns the stream through _stream, and a
  // strong reference back could keep both alive for good.
  std::weak_ptr<Capturer> weak = weak_from_this();
  auto stream = capture_->makeStream(*display, configuration,
                                     [weak](platform::CaptureStream& s, const CaptureError& error) {
                                       if (auto self = weak.lock()) self->didStop(s, error);
                                     });
  auto refused = stream->addStreamOutput(
      [weak](platform::CaptureStream&, const platform::CapturedFrame& frame) {
        if (auto self = weak.lock()) self->didOutputFrame(frame);
      },
      queue_);
  if (refused) {
    completion(std::move(refused));
    return;
  }
  auto self = shared_from_this();
  stream->startCapture(
      [self, stream, completion = std::move(completion)](std::optional<CaptureError> error) {
        if (error) {
          completion(std::move(error));
          return;
        }
        {
          // Stored only after a successful start, so a failed one leaves stream() null. The lock
          // is released before the completion runs, which may therefore call stop() or stream().
          std::lock_guard lock(self->mutex_);
          self->_stream = stream;
        }
        completion(std::nullopt);
      });
}

void Capturer::didOutputFrame(const platform::CapturedFrame& frame) {
  TAVELO_CHECK_ON(queue_);
  if (!frame.picture) return;
  if (onFrame) onFrame(frame);
}

void Capturer::didStop(platform::CaptureStream& s, const CaptureError& error) {
  NSLog("Tavelo: tangkapan berhenti: " + error.localizedDescription);
  bool current = false;
  {
    // The check and the reset share one lock, so a stream stored by another thread in between
    // cannot be cleared by mistake. onStopped runs after the lock is released and may call
    // start().
    std::lock_guard lock(mutex_);
    current = _stream.get() == &s;
    if (current) _stream.reset();
  }
  // A stream that was already replaced or stopped on purpose is nobody's
  // concern: reporting it would restart capture that is running fine.
  if (current && onStopped) onStopped(error);
}

}  // namespace tavelo
