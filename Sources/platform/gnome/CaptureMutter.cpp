#include "platform/gnome/CaptureMutter.h"

#include <algorithm>
#include <atomic>
#include <chrono>

#include "base/AsioQueue.h"
#include "base/Clock.h"
#include "base/StageTimes.h"
#include "platform/common/CaptureConverter.h"
#include "platform/common/CapturePacer.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/PipeWireConsumer.h"

namespace tavelo::platform::gnome {
namespace {

constexpr const char* kDomain = "Mutter";

// One queue for every capture task of the process, never destroyed: a task
// may hold the last reference to a stream.
DispatchQueuePtr taskQueue() {
  static auto* queue = new DispatchQueuePtr(AsioQueue::create("tavelo.capture.tasks"));
  return *queue;
}

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

// Runs on the PipeWire thread only (the consumer calls it there, one frame at
// a time), so its fields need no lock.
struct MutterCaptureStream::Sink {
  PipeWireConsumer* consumer = nullptr;  // outlives every call of the sink
  // Held only until begin() has handed the sink over.
  std::shared_ptr<PipeWireConsumer> consumerRef;
  std::unique_ptr<CaptureConverter> converter;
  int sourceWidth = 0, sourceHeight = 0;
  SourceLayout layout = SourceLayout::bgrx;
  std::shared_ptr<PixelBufferPool> pool;
  int width = 0, height = 0, converterThreads = 1;
  double period = 0;
  CapturePacer pacer{0};
  int queueDepth = 3;
  std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);
  CaptureSampleHandler handler;
  DispatchQueuePtr queue;
  std::weak_ptr<MutterCaptureStream> stream;
  CaptureStopHandler onStop;
  bool ended = false;

  void operator()(const PipeWireFrame& frame) {
    if (ended) return;
    if (frame.data == nullptr) {
      ended = true;
      if (auto s = stream.lock()) {
        if (onStop) onStop(*s, CaptureError{kDomain, 3, "Monitor tidak lagi tersedia"});
      }
      return;
    }
    double now = seconds();
    if (!pacer.mayCapture(now)) {
      consumer->redeliverAfter(pacer.waitSeconds(now, true));
      return;
    }
    if (waiting->load() >= queueDepth) {
      // Looked at again shortly: the newest picture then goes.
      consumer->redeliverAfter(period > 0 ? period : 1.0 / 240);
      return;
    }
    if (!converter || frame.width != sourceWidth || frame.height != sourceHeight ||
        frame.layout != layout) {
      converter = std::make_unique<CaptureConverter>(frame.width, frame.height, width, height,
                                                     converterThreads, frame.layout);
      sourceWidth = frame.width;
      sourceHeight = frame.height;
      layout = frame.layout;
    }
    if (!converter->ok()) return;
    // Stamped when the picture is taken: the latency the phone reports runs
    // from here.
    uint64_t stamp = SteadyClock::shared().hostTimeNanos();
    MediaTime time = MediaTime::fromNanos(stamp);
    // PipeWire has handed the picture over already mapped: nothing to read.
    stages::mark(stamp, stages::Stage::grabbed);
    auto buffer = pool->acquire();
    if (!converter->convert(frame.data, frame.stride, *buffer)) return;
    stages::mark(stamp, stages::Stage::converted);
    pacer.captured(now);
    CaptureSample sample;
    sample.attachments =
        std::vector<FrameInfo>{FrameInfo{static_cast<int64_t>(FrameStatus::complete)}};
    sample.imageBuffer = std::move(buffer);
    sample.presentationTime = time;
    waiting->fetch_add(1);
    queue->async([waiting = waiting, weak = stream, handler = handler, sample = std::move(sample)] {
      waiting->fetch_sub(1);
      if (auto s = weak.lock()) handler(*s, sample, CaptureOutputType::screen);
    });
  }
};

MutterScreenCapture::MutterScreenCapture(std::shared_ptr<MutterDisplays> displays,
                                         int converterThreads)
    : displays_(std::move(displays)), converterThreads_(converterThreads), tasks_(taskQueue()) {}

void MutterScreenCapture::getShareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion) {
  tasks_->async([displays = displays_, completion = std::move(completion)] {
    completion(ShareableContent{displays->capturable()}, std::nullopt);
  });
}

CaptureStreamPtr MutterScreenCapture::makeStream(const CaptureDisplay& display,
                                                 const StreamConfiguration& configuration,
                                                 CaptureStopHandler onStop) {
  return std::make_shared<MutterCaptureStream>(displays_, display, configuration, std::move(onStop),
                                               tasks_, converterThreads_);
}

MutterCaptureStream::MutterCaptureStream(std::shared_ptr<MutterDisplays> displays,
                                         CaptureDisplay display, StreamConfiguration configuration,
                                         CaptureStopHandler onStop, DispatchQueuePtr tasks,
                                         int converterThreads)
    : displays_(std::move(displays)),
      display_(display),
      configuration_(std::move(configuration)),
      onStop_(std::move(onStop)),
      tasks_(std::move(tasks)),
      converterThreads_(converterThreads) {}

MutterCaptureStream::~MutterCaptureStream() { end(); }

std::optional<CaptureError> MutterCaptureStream::addStreamOutput(CaptureSampleHandler handler,
                                                                 CaptureOutputType type,
                                                                 DispatchQueuePtr queue) {
  if (!handler || !queue) return CaptureError{kDomain, 4, "Keluaran tangkapan tidak lengkap"};
  // Audio is never captured here; its output is accepted and stays silent.
  if (type != CaptureOutputType::screen) return std::nullopt;
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  queue_ = std::move(queue);
  return std::nullopt;
}

void MutterCaptureStream::startCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    completion(self->begin());
  });
}

void MutterCaptureStream::stopCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->end();
    completion(std::nullopt);
  });
}

std::optional<CaptureError> MutterCaptureStream::begin() {
  std::shared_ptr<PipeWireConsumer> consumer;
  auto sink = std::make_shared<Sink>();
  {
    std::lock_guard lock(mutex_);
    if (consumer_) return CaptureError{kDomain, 5, "Tangkapan sudah berjalan"};
    auto error = prepare(*sink);
    if (error) return error;
    consumer_ = consumer = std::move(sink->consumerRef);
  }
  // Under no lock of ours: the PipeWire thread holds its loop's lock while it
  // may take ours (a frame's task that lets go of the last reference to this
  // stream ends it there), so taking the loop's lock under ours could
  // deadlock. begin() and end() run on the task queue, one at a time.
  consumer->setSink([sink](const PipeWireFrame& frame) { (*sink)(frame); });
  return std::nullopt;
}

std::optional<CaptureError> MutterCaptureStream::prepare(Sink& out) {
  Sink* sink = &out;
  auto target = displays_->target(display_.displayID);
  if (!target) return CaptureError{kDomain, 1, "Monitor tidak lagi tersedia"};
  sink->consumer = target->consumer.get();
  sink->consumerRef = target->consumer;
  sink->width =
      configuration_.width > 0 ? static_cast<int>(configuration_.width) : target->pixelWidth;
  sink->height =
      configuration_.height > 0 ? static_cast<int>(configuration_.height) : target->pixelHeight;
  sink->pool = PixelBufferPool::create(sink->width, sink->height);
  sink->converterThreads = converterThreads_;
  sink->period = configuration_.minimumFrameInterval.valid
                     ? std::max(0.0, configuration_.minimumFrameInterval.seconds())
                     : 0.0;
  sink->pacer = CapturePacer(sink->period);
  sink->queueDepth = std::max(1, configuration_.queueDepth);
  sink->handler = handler_;
  sink->queue = queue_;
  sink->stream = weak_from_this();
  sink->onStop = onStop_;
  if (!sink->handler || !sink->queue) {
    return CaptureError{kDomain, 4, "Keluaran tangkapan tidak lengkap"};
  }
  return std::nullopt;
}

void MutterCaptureStream::end() {
  std::shared_ptr<PipeWireConsumer> consumer;
  {
    std::lock_guard lock(mutex_);
    consumer = std::move(consumer_);
    consumer_.reset();
  }
  if (!consumer) return;
  consumer->setSink(nullptr);
  // The stream's last owner may let go in the sink, on the consumer's own
  // thread (the stream's end reported there): the consumer, whose last
  // reference this may be, is let go on the task queue instead.
  if (consumer->onLoopThread()) tasks_->async([consumer = std::move(consumer)] {});
}

}  // namespace tavelo::platform::gnome
