#include "platform/linux/CaptureX11Stream.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <ctime>

#include "base/Clock.h"
#include "base/StageTimes.h"
#include "platform/common/CaptureConverter.h"
#include "platform/common/CaptureHistory.h"
#include "platform/common/CapturePacer.h"
#include "platform/linux/CaptureX11Grabber.h"

namespace tavelo::platform::linux {
namespace {

constexpr const char* kDomain = "X11";

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Waits for either descriptor or `seconds`, to the microsecond: a timeout in
// whole milliseconds would round every frame period up and lose frames.
void waitFor(int a, int b, double seconds) {
  pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
  seconds = std::max(0.0, seconds);
  timespec timeout{static_cast<time_t>(seconds),
                   static_cast<long>((seconds - std::floor(seconds)) * 1e9)};
  ppoll(fds, 2, &timeout, nullptr);
}

MediaTime hostTime() { return MediaTime::fromNanos(SteadyClock::shared().hostTimeNanos()); }

CaptureSample sampleWith(FrameStatus status, PixelBufferPtr buffer, MediaTime time) {
  CaptureSample sample;
  sample.attachments = std::vector<FrameInfo>{FrameInfo{static_cast<int64_t>(status)}};
  sample.imageBuffer = std::move(buffer);
  sample.presentationTime = time;
  return sample;
}

}  // namespace

struct X11CaptureStream::Loop {
  X11Grabber grabber;
  std::unique_ptr<CaptureConverter> converter;
  std::shared_ptr<PixelBufferPool> pool;
  CapturePacer pacer{0};
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);
  int queueDepth = 3;
  int width = 0, height = 0, converterThreads = 1;
  // Rows read and converted for the next frame, and what each pooled
  // picture still shows.
  ChangedRows rows;
  PictureHistory history;
  CaptureSampleHandler handler;
  DispatchQueuePtr queue;
  std::weak_ptr<X11CaptureStream> stream;
  CaptureStopHandler onStop;

  ~Loop() {
    if (wakeFd >= 0) close(wakeFd);
  }

  void stop() {
    stopping = true;
    uint64_t one = 1;
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;
  }

  void deliver(CaptureSample sample) {
    if (!handler || !queue) return;
    waiting->fetch_add(1);
    queue->async([waiting = waiting, weak = stream, handler = handler, sample = std::move(sample)] {
      waiting->fetch_sub(1);
      if (auto s = weak.lock()) handler(*s, sample, CaptureOutputType::screen);
    });
  }

  void fail(int64_t code, const char* description) {
    if (stopping) return;
    if (auto s = stream.lock()) {
      if (onStop) onStop(*s, CaptureError{kDomain, code, description});
    }
  }

  // The monitor may have moved or changed its mode: keep capturing it at the
  // stream size. False when it is gone.
  bool followLayout() {
    auto now = grabber.lookUp();
    if (!now) return false;
    const CaptureDisplay& was = grabber.region();
    if (now->x == was.x && now->y == was.y && now->width == was.width &&
        now->height == was.height) {
      return true;
    }
    if (!grabber.retarget(*now)) return false;
    converter = std::make_unique<CaptureConverter>(now->width, now->height, width, height,
                                                   converterThreads);
    readAll();
    return converter->ok();
  }

  void readAll() {
    rows = ChangedRows(grabber.height());
    rows.addAll();
    history.clear();
  }

  void run() {
    bool first = true;     // a stream opens with a complete frame
    bool dirty = false;    // damage seen, not yet looked at
    bool pending = false;  // a change that waited for room on the queue
    readAll();
    while (!stopping) {
      // Events that arrived while a reply was awaited are already in xcb's
      // queue, where the descriptor no longer shows them: look there first.
      if (grabber.drainEvents()) dirty = true;
      double wait = first ? 0 : pacer.waitSeconds(seconds(), dirty);
      if (wait > 0) {
        waitFor(grabber.fileDescriptor(), wakeFd, wait);
        if (stopping) break;
        if (grabber.drainEvents()) dirty = true;
      }
      if (grabber.connectionBroken()) return fail(2, "Koneksi ke server X terputus");
      if (grabber.takeLayoutChanged() && !followLayout()) {
        return fail(3, "Monitor tidak lagi tersedia");
      }
      double now = seconds();
      if (!pacer.mayCapture(now)) continue;
      // Damage is fetched only when a frame may be taken, so that drawing
      // elsewhere on the screen costs one look per frame period at most.
      bool damaged = dirty && grabber.takeDamage(rows);
      bool changed = first || damaged || pending || grabber.cursorChanged();
      // Damage that was all elsewhere paces the next look at damage; the
      // pointer polls of a still screen do not, or a change right after one
      // would wait for the next period.
      bool elsewhere = dirty && !changed;
      first = dirty = pending = false;
      if (!changed) {
        if (elsewhere) pacer.looked(now);
        if (pacer.idleReportDue(now)) {
          pacer.reported(now);
          deliver(sampleWith(FrameStatus::idle, nullptr, hostTime()));
        }
        continue;
      }
      if (waiting->load() >= queueDepth) {
        pending = true;
        continue;
      }
      // Stamped when the picture is read: the latency the phone reports runs
      // from here.
      MediaTime time = hostTime();
      if (!grabber.grab(rows)) {
        // Refused because the layout changed under us (the screen shrank)?
        if (!followLayout()) return fail(3, "Monitor tidak lagi tersedia");
        readAll();
        pending = true;
        continue;
      }
      uint64_t key = static_cast<uint64_t>(time.valueIn(1'000'000'000));
      stages::mark(key, stages::Stage::grabbed);
      auto buffer = pool->acquire();
      // A picture from the pool needs only the rows changed since it was
      // last filled; a new one is converted whole.
      auto need = history.rowsFor(buffer.get(), rows);
      bool converted = need ? converter->convert(grabber.pixels(), grabber.stride(), *buffer, *need,
                                                 buffer.get())
                            : converter->convert(grabber.pixels(), grabber.stride(), *buffer);
      if (!converted) continue;
      stages::mark(key, stages::Stage::converted);
      history.made(buffer.get(), rows);
      rows.clear();
      pacer.captured(now);
      deliver(sampleWith(FrameStatus::complete, std::move(buffer), time));
    }
  }
};

X11CaptureStream::X11CaptureStream(std::string displayName, CaptureDisplay display,
                                   StreamConfiguration configuration, CaptureStopHandler onStop,
                                   DispatchQueuePtr tasks, int converterThreads)
    : displayName_(std::move(displayName)),
      display_(display),
      configuration_(std::move(configuration)),
      onStop_(std::move(onStop)),
      tasks_(std::move(tasks)),
      converterThreads_(converterThreads) {}

X11CaptureStream::~X11CaptureStream() { end(); }

std::optional<CaptureError> X11CaptureStream::addStreamOutput(CaptureSampleHandler handler,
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

void X11CaptureStream::startCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    completion(self->begin());
  });
}

void X11CaptureStream::stopCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->end();
    completion(std::nullopt);
  });
}

std::optional<CaptureError> X11CaptureStream::begin() {
  std::lock_guard lock(mutex_);
  if (loop_) return CaptureError{kDomain, 5, "Tangkapan sudah berjalan"};
  auto loop = std::make_shared<Loop>();
  std::string error;
  if (!loop->grabber.open(displayName_, display_, error)) return CaptureError{kDomain, 1, error};
  int width = configuration_.width > 0 ? static_cast<int>(configuration_.width) : display_.width;
  int height =
      configuration_.height > 0 ? static_cast<int>(configuration_.height) : display_.height;
  loop->converter = std::make_unique<CaptureConverter>(display_.width, display_.height, width,
                                                       height, converterThreads_);
  if (!loop->converter->ok()) return CaptureError{kDomain, 6, "Konversi warna tidak tersedia"};
  loop->pool = PixelBufferPool::create(width, height);
  loop->width = width;
  loop->height = height;
  loop->converterThreads = converterThreads_;
  double period = configuration_.minimumFrameInterval.valid
                      ? std::max(0.0, configuration_.minimumFrameInterval.seconds())
                      : 0.0;
  loop->pacer = CapturePacer(period);
  loop->queueDepth = std::max(1, configuration_.queueDepth);
  loop->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->wakeFd < 0) return CaptureError{kDomain, 7, "Tidak bisa membuat thread tangkapan"};
  loop->handler = handler_;
  loop->queue = queue_;
  loop->stream = weak_from_this();
  loop->onStop = onStop_;
  loop_ = loop;
  thread_ = std::thread([loop] { loop->run(); });
  return std::nullopt;
}

void X11CaptureStream::end() {
  std::shared_ptr<Loop> loop;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    loop = std::move(loop_);
    thread = std::move(thread_);
    loop_.reset();
  }
  if (loop) loop->stop();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) {
      thread.detach();  // released from its own stop report; the thread ends by itself
    } else {
      thread.join();
    }
  }
}

}  // namespace tavelo::platform::linux
