#include "platform/common/CaptureStreamShell.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tavelo::platform {

double captureSeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void CaptureOutput::deliver(PixelBufferPtr picture, MediaTime stamp, Damage damage) {
  CapturedFrame frame{std::move(picture), stamp, std::move(damage)};
  waiting_->fetch_add(1);
  queue_->async([waiting = waiting_, weak = stream_, handler = handler_, frame = std::move(frame)] {
    waiting->fetch_sub(1);
    if (auto stream = weak.lock()) handler(*stream, frame);
  });
}

void CaptureOutput::stopped(int64_t code, std::string description) {
  if (stopping() || reported_.exchange(true)) return;
  auto stream = stream_.lock();
  if (!stream) return;
  // The reference taken here must not be the last one on this thread: it
  // travels with the report.
  tasks_->async([stream = std::move(stream), self = weak_from_this(),
                 error = CaptureError{domain_, code, std::move(description)}] {
    {
      // Not if the stream was stopped, or started again, since.
      std::lock_guard lock(stream->mutex_);
      if (!stream->running_ || stream->running_ != self.lock()) return;
    }
    if (stream->onStop_) stream->onStop_(*stream, error);
  });
}

CaptureStreamShell::CaptureStreamShell(std::string domain, StreamConfiguration configuration,
                                       CaptureStopHandler onStop, DispatchQueuePtr tasks,
                                       int converterThreads, CaptureSourceMaker makeSource)
    : domain_(std::move(domain)),
      configuration_(std::move(configuration)),
      onStop_(std::move(onStop)),
      tasks_(std::move(tasks)),
      converterThreads_(converterThreads),
      makeSource_(std::move(makeSource)) {}

CaptureStreamShell::~CaptureStreamShell() { end(); }

std::optional<CaptureError> CaptureStreamShell::addStreamOutput(CaptureFrameHandler handler,
                                                                DispatchQueuePtr queue) {
  if (!handler || !queue) return CaptureError{domain_, 4, "Keluaran tangkapan tidak lengkap"};
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  queue_ = std::move(queue);
  return std::nullopt;
}

void CaptureStreamShell::startCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    completion(self->begin());
  });
}

void CaptureStreamShell::stopCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->end();
    completion(std::nullopt);
  });
}

std::optional<CaptureError> CaptureStreamShell::begin() {
  auto output = std::make_shared<CaptureOutput>();
  {
    std::lock_guard lock(mutex_);
    if (running_) return CaptureError{domain_, 5, "Tangkapan sudah berjalan"};
    if (!handler_ || !queue_) return CaptureError{domain_, 4, "Keluaran tangkapan tidak lengkap"};
    output->handler_ = handler_;
    output->queue_ = queue_;
  }
  output->width = static_cast<int>(std::max<int64_t>(0, configuration_.width));
  output->height = static_cast<int>(std::max<int64_t>(0, configuration_.height));
  output->period = configuration_.minimumFrameInterval.valid
                       ? std::max(0.0, configuration_.minimumFrameInterval.seconds())
                       : 0.0;
  output->queueDepth = std::max(1, configuration_.queueDepth);
  output->converterThreads = converterThreads_;
  output->domain_ = domain_;
  output->tasks_ = tasks_;
  output->stream_ = weak_from_this();
  // Opened under no lock of ours: a source may take its producer's lock
  // here (PipeWire's loop). begin() and end() run on the task queue one at a
  // time, and the destructor only once no task holds the stream.
  auto source = makeSource_();
  if (auto refused = source->open(output)) return refused;
  std::lock_guard lock(mutex_);
  source_ = std::move(source);
  running_ = output;
  if (source_->threaded()) {
    thread_ = std::thread([source = source_.get()] { source->run(); });
  }
  return std::nullopt;
}

void CaptureStreamShell::end() {
  std::unique_ptr<CaptureFrameSource> source;
  std::shared_ptr<CaptureOutput> output;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    source = std::move(source_);
    output = std::move(running_);
    thread = std::move(thread_);
    running_.reset();
  }
  if (output) output->stopping_ = true;
  if (source) source->close();
  if (thread.joinable()) {
    // The source's threads hold the stream only weakly, so it never ends on
    // its own capture thread; a thread that did would wait for itself here.
    if (thread.get_id() == std::this_thread::get_id()) std::abort();
    thread.join();
  }
}

}  // namespace tavelo::platform
