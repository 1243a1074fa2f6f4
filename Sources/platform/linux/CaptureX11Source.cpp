#include "platform/linux/CaptureX11Source.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace

struct X11CaptureSource::Loop {
  std::shared_ptr<CaptureOutput> output;
  X11Grabber grabber;
  std::unique_ptr<CaptureConverter> converter;
  std::shared_ptr<PixelBufferPool> pool;
  CapturePacer pacer{0};
  int wakeFd = -1;
  std::atomic<bool> stopping{false};
  int width = 0, height = 0;
  // Rows read and converted for the next frame, and what each pooled
  // picture still shows.
  ChangedRows rows;
  PictureHistory history;

  ~Loop() {
    if (wakeFd >= 0) ::close(wakeFd);
  }

  void stop() {
    stopping = true;
    uint64_t one = 1;
    ssize_t written = write(wakeFd, &one, sizeof one);
    (void)written;
  }

  void fail(int64_t code, const char* description) {
    if (!stopping) output->stopped(code, description);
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
                                                   output->converterThreads);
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
      double wait = first ? 0 : pacer.waitSeconds(captureSeconds(), dirty);
      if (wait > 0) {
        waitFor(grabber.fileDescriptor(), wakeFd, wait);
        if (stopping) break;
        if (grabber.drainEvents()) dirty = true;
      }
      if (grabber.connectionBroken()) return fail(2, "Koneksi ke server X terputus");
      if (grabber.takeLayoutChanged() && !followLayout()) {
        return fail(3, "Monitor tidak lagi tersedia");
      }
      double now = captureSeconds();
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
        continue;
      }
      if (output->full()) {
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
      // Everything read since the last delivery, the pointer's rows included:
      // changes held back for room on the queue or a failed conversion stay
      // in `rows` until a frame goes.
      Damage damage = rowDamage(rows, grabber.width(), width, height);
      rows.clear();
      pacer.captured(now);
      output->deliver(std::move(buffer), time, std::move(damage));
    }
  }
};

X11CaptureSource::X11CaptureSource(std::string displayName, CaptureDisplay display)
    : displayName_(std::move(displayName)), display_(display) {}

X11CaptureSource::~X11CaptureSource() = default;

std::optional<CaptureError> X11CaptureSource::open(std::shared_ptr<CaptureOutput> output) {
  auto loop = std::make_unique<Loop>();
  std::string error;
  if (!loop->grabber.open(displayName_, display_, error)) return CaptureError{"X11", 1, error};
  loop->width = output->width > 0 ? output->width : display_.width;
  loop->height = output->height > 0 ? output->height : display_.height;
  loop->converter = std::make_unique<CaptureConverter>(display_.width, display_.height, loop->width,
                                                       loop->height, output->converterThreads);
  if (!loop->converter->ok()) return CaptureError{"X11", 6, "Konversi warna tidak tersedia"};
  loop->pool = PixelBufferPool::create(loop->width, loop->height);
  loop->pacer = CapturePacer(output->period);
  loop->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (loop->wakeFd < 0) return CaptureError{"X11", 7, "Tidak bisa membuat thread tangkapan"};
  loop->output = std::move(output);
  loop_ = std::move(loop);
  return std::nullopt;
}

void X11CaptureSource::run() { loop_->run(); }

void X11CaptureSource::close() {
  if (loop_) loop_->stop();
}

}  // namespace tavelo::platform::linux
