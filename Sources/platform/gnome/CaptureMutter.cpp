#include "platform/gnome/CaptureMutter.h"

#include <algorithm>
#include <vector>

#include "base/AsioQueue.h"
#include "base/Clock.h"
#include "base/StageTimes.h"
#include "platform/common/CaptureConverter.h"
#include "platform/common/CapturePacer.h"
#include "platform/common/CaptureStreamShell.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/PipeWireConsumer.h"

namespace tavelo::platform::gnome {
namespace {

constexpr const char* kDomain = "Mutter";

// Runs on the PipeWire thread only (the consumer calls it there, one frame at
// a time), so its fields need no lock.
struct Sink {
  std::shared_ptr<CaptureOutput> output;
  PipeWireConsumer* consumer = nullptr;  // outlives every call of the sink
  std::unique_ptr<CaptureConverter> converter;
  int sourceWidth = 0, sourceHeight = 0;
  SourceLayout layout = SourceLayout::bgrx;
  std::shared_ptr<PixelBufferPool> pool;
  int width = 0, height = 0;
  CapturePacer pacer{0};
  bool ended = false;
  // What changed since the last frame delivered, in the source's pixels;
  // everything until the first one goes.
  std::vector<PictureRect> changed;
  bool unknown = true;

  void operator()(const PipeWireFrame& frame) {
    if (ended) return;
    if (frame.data == nullptr) {
      ended = true;
      output->stopped(3, "Monitor tidak lagi tersedia");
      return;
    }
    // Taken now, also when the frame is held back: the picture delivered
    // later shows this change too.
    if (frame.damage == nullptr) {
      unknown = true;
    } else {
      changed.insert(changed.end(), frame.damage->begin(), frame.damage->end());
    }
    // A long hold-up: fewer rectangles, and no worse than all of them.
    if (changed.size() > 64) unknown = true;
    if (unknown) changed.clear();
    double now = captureSeconds();
    if (!pacer.mayCapture(now)) {
      consumer->redeliverAfter(pacer.waitSeconds(now, true));
      return;
    }
    if (output->full()) {
      // Looked at again shortly: the newest picture then goes.
      consumer->redeliverAfter(output->period > 0 ? output->period : 1.0 / 240);
      return;
    }
    if (!converter || frame.width != sourceWidth || frame.height != sourceHeight ||
        frame.layout != layout) {
      converter = std::make_unique<CaptureConverter>(frame.width, frame.height, width, height,
                                                     output->converterThreads, frame.layout);
      sourceWidth = frame.width;
      sourceHeight = frame.height;
      layout = frame.layout;
      unknown = true;
    }
    if (!converter->ok()) return;
    // Stamped when the picture is taken: the latency the phone reports runs
    // from here.
    uint64_t stamp = SteadyClock::shared().hostTimeNanos();
    // PipeWire has handed the picture over already mapped: nothing to read.
    stages::mark(stamp, stages::Stage::grabbed);
    auto buffer = pool->acquire();
    if (!converter->convert(frame.data, frame.stride, *buffer)) return;
    stages::mark(stamp, stages::Stage::converted);
    pacer.captured(now);
    Damage damage = unknown ? wholePicture(width, height)
                            : scaledDamage(changed, sourceWidth, sourceHeight, width, height);
    changed.clear();
    unknown = false;
    output->deliver(std::move(buffer), MediaTime::fromNanos(stamp), std::move(damage));
  }
};

// Receives the pictures of one of this backend's virtual monitors: the
// sink above, attached to the monitor's PipeWire consumer. The source shares
// the consumer with the monitor; when the monitor is released first, the
// source holds it alone and it goes with the source.
class MutterCaptureSource final : public CaptureFrameSource {
 public:
  MutterCaptureSource(std::shared_ptr<MutterDisplays> displays, CaptureDisplay display)
      : displays_(std::move(displays)), display_(display) {}

  std::optional<CaptureError> open(std::shared_ptr<CaptureOutput> output) override {
    auto target = displays_->target(display_.displayID);
    if (!target) return CaptureError{kDomain, 1, "Monitor tidak lagi tersedia"};
    auto sink = std::make_shared<Sink>();
    sink->consumer = target->consumer.get();
    sink->width = output->width > 0 ? output->width : target->pixelWidth;
    sink->height = output->height > 0 ? output->height : target->pixelHeight;
    sink->pool = PixelBufferPool::create(sink->width, sink->height);
    sink->pacer = CapturePacer(output->period);
    sink->output = std::move(output);
    consumer_ = target->consumer;
    consumer_->setSink([sink](const PipeWireFrame& frame) { (*sink)(frame); });
    return std::nullopt;
  }

  void close() override {
    if (consumer_) consumer_->setSink(nullptr);
  }

 private:
  std::shared_ptr<MutterDisplays> displays_;
  CaptureDisplay display_;
  std::shared_ptr<PipeWireConsumer> consumer_;
};

}  // namespace

MutterScreenCapture::MutterScreenCapture(std::shared_ptr<MutterDisplays> displays,
                                         int converterThreads)
    : displays_(std::move(displays)),
      converterThreads_(converterThreads),
      tasks_(AsioQueue::create("tavelo.capture.tasks")) {}

void MutterScreenCapture::getShareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion) {
  tasks_->async([displays = displays_, completion = std::move(completion)] {
    completion(ShareableContent{displays->capturable()}, std::nullopt);
  });
}

CaptureStreamPtr MutterScreenCapture::makeStream(const CaptureDisplay& display,
                                                 const StreamConfiguration& configuration,
                                                 CaptureStopHandler onStop) {
  return std::make_shared<CaptureStreamShell>(kDomain, configuration, std::move(onStop), tasks_,
                                              converterThreads_, [displays = displays_, display] {
                                                return std::make_unique<MutterCaptureSource>(
                                                    displays, display);
                                              });
}

}  // namespace tavelo::platform::gnome
