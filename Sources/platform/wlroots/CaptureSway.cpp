/*
 * Captures one output of a wlroots compositor on a thread of its own and posts the converted
 * pictures to the client's queue. begin() checks the preconditions, fills a Loop with what the
 * thread needs and starts it; from then on the stream touches just the Loop's stop flag and
 * eventfd. Each turn of run() waits for the pacer and for room in the client's queue, has the
 * compositor copy a frame into shared memory, converts the rows that changed and delivers the
 * result. addStreamOutput() has to come before startCapture(), or begin() refuses.
 */
#include "platform/wlroots/CaptureSway.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "base/AsioQueue.h"
#include "base/Clock.h"
#include "base/StageTimes.h"
#include "platform/common/CaptureConverter.h"
#include "platform/common/CaptureHistory.h"
#include "platform/common/CapturePacer.h"
#include "platform/wlroots/DisplaysSway.h"
#include "platform/wlroots/WaylandGlobals.h"
#include "wlr-screencopy-unstable-v1-client.h"

namespace tavelo::platform::wlroots {
namespace {

constexpr const char* kDomain = "wlroots";

// One queue for every capture task of the process, never destroyed: a task
// may hold the last reference to a stream.
DispatchQueuePtr taskQueue() {
  // The static is initialised once even if two threads arrive together, and because the pointer
  // lives on the heap no destructor runs for it at process exit.
  static auto* queue = new DispatchQueuePtr(AsioQueue::create("tavelo.capture.tasks"));
  return *queue;
}

// Monotonic, so a change of the wall clock cannot disturb the pacing. The epoch is arbitrary:
// compare these values with each other, not with the nanosecond stamps.
double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// wl_shm names the channels from the high bits of a little-endian word, so XRGB8888 lies in memory
// as B, G, R, X. The two BGR formats share one layout, as they differ just in whether the fourth
// byte means alpha. For nullopt run() ends the stream with code 6.
std::optional<SourceLayout> layoutOf(uint32_t format) {
  switch (format) {
    case WL_SHM_FORMAT_XRGB8888:
      return SourceLayout::bgrx;
    case WL_SHM_FORMAT_ARGB8888:
      return SourceLayout::bgra;
    case WL_SHM_FORMAT_XBGR8888:
    case WL_SHM_FORMAT_ABGR8888:
      return SourceLayout::rgbx;
    default:
      return std::nullopt;
  }
}

// One shared-memory picture the compositor copies into, reused while the
// output keeps its size and format.
struct ShmPicture {
  uint32_t format = 0;
  int width = 0, height = 0, stride = 0;
  size_t size = 0;
  // MAP_FAILED, not null, means "not mapped": it is what mmap returns on failure, so the
  // destructor needs one test for both cases.
  void* data = MAP_FAILED;
  wl_shm_pool* pool = nullptr;
  wl_buffer* buffer = nullptr;

  ShmPicture() = default;
  ShmPicture(const ShmPicture&) = delete;
  ShmPicture& operator=(const ShmPicture&) = delete;
  // Also runs on a half-built picture when make() gives up, hence the test before each step.
  ~ShmPicture() {
    if (buffer) wl_buffer_destroy(buffer);
    if (pool) wl_shm_pool_destroy(pool);
    if (data != MAP_FAILED) munmap(data, size);
  }
  // Returns null if the memory cannot be created, sized or mapped; whatever was built by then is
  // released with `p`.
  static std::unique_ptr<ShmPicture> make(wl_shm* shm, uint32_t format, int width, int height,
                                          int stride) {
    auto p = std::make_unique<ShmPicture>();
    p->format = format;
    p->width = width;
    p->height = height;
    p->stride = stride;
    // The cast comes first so that the product is computed in size_t: a stride of 7680 and 1080
    // rows give 8294400 bytes.
    p->size = static_cast<size_t>(stride) * height;
    int fd = memfd_create("tavelo-screencopy", MFD_CLOEXEC);
    if (fd < 0) return nullptr;
    bool ok = ftruncate(fd, static_cast<off_t>(p->size)) == 0;
    if (ok) p->data = mmap(nullptr, p->size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ok = ok && p->data != MAP_FAILED;
    if (ok) {
      // The pool and the mapping above refer to the same memfd, so what the compositor writes
      // appears in `data` without a further copy.
      p->pool = wl_shm_create_pool(shm, fd, static_cast<int32_t>(p->size));
      p->buffer = wl_shm_pool_create_buffer(p->pool, 0, width, height, stride, format);
    }
    // The descriptor is no longer needed: the mapping keeps the memory alive, and libwayland
    // duplicated the descriptor when the pool request was queued.
    close(fd);
    return ok ? std::move(p) : nullptr;
  }
};

// What the compositor said about the frame being asked for.
struct FrameState {
  // Stays false if the compositor offers no shared-memory buffer, which run() tests before it
  // trusts the fields below.
  bool shm = false;
  uint32_t format = 0, width = 0, height = 0, stride = 0;
  // Marks the end of the buffer offers. The event exists from version 3 of the protocol, so run()
  // does not wait for it on version 2.
  bool bufferDone = false;
  bool ready = false;
  bool failed = false;
  uint32_t flags = 0;
  // In pixels of the compositor's buffer, not of the delivered picture. A copy can send several
  // rectangles, all of them ahead of `ready`.
  std::vector<ScreenRect> damage;
};

// Like the other listeners, called from the dispatch calls in pump() on the stream's thread, so
// FrameState needs no lock.
void onBuffer(void* data, zwlr_screencopy_frame_v1*, uint32_t format, uint32_t width,
              uint32_t height, uint32_t stride) {
  auto* s = static_cast<FrameState*>(data);
  s->shm = true;
  s->format = format;
  s->width = width;
  s->height = height;
  s->stride = stride;
}
void onFlags(void* data, zwlr_screencopy_frame_v1*, uint32_t flags) {
  static_cast<FrameState*>(data)->flags = flags;
}
// The ignored arguments are the compositor's own presentation time; run() stamps the picture with
// the local clock instead.
void onReady(void* data, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {
  static_cast<FrameState*>(data)->ready = true;
}
void onFailed(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<FrameState*>(data)->failed = true;
}
void onDamage(void* data, zwlr_screencopy_frame_v1*, uint32_t x, uint32_t y, uint32_t width,
              uint32_t height) {
  static_cast<FrameState*>(data)->damage.push_back({static_cast<int>(x), static_cast<int>(y),
                                                    static_cast<int>(width),
                                                    static_cast<int>(height)});
}
// Offers of GPU buffers are ignored because the converter reads pixels through the CPU. The entry
// must still exist: libwayland aborts when an event meets a null listener function.
void onDmabuf(void*, zwlr_screencopy_frame_v1*, uint32_t, uint32_t, uint32_t) {}
void onBufferDone(void* data, zwlr_screencopy_frame_v1*) {
  static_cast<FrameState*>(data)->bufferDone = true;
}

// The initialisers are positional and must keep the order of the events in the protocol: buffer,
// flags, ready, failed, damage, linux_dmabuf, buffer_done.
const zwlr_screencopy_frame_v1_listener kFrameListener = {onBuffer, onFlags,  onReady,     onFailed,
                                                          onDamage, onDmabuf, onBufferDone};

}  // namespace

// Runs on the stream's own thread only, but for `stop` and `wake`.
struct SwayCaptureStream::Loop {
  std::unique_ptr<WaylandGlobals> globals;
  std::string outputName;
  // Belongs to the connection in `globals` and must not be used with another one.
  wl_output* output = nullptr;
  // Size of the delivered picture, which may differ from the output's own; the converter scales
  // between the two.
  int width = 0, height = 0, converterThreads = 1;
  bool cursor = true;
  // Shortest time between two pictures in seconds; 0 sets no limit.
  double period = 0;
  int queueDepth = 3;
  CaptureFrameHandler handler;
  DispatchQueuePtr queue;
  DispatchQueuePtr tasks;
  // Weak because the stream owns the Loop: a strong reference here would form a cycle and the
  // stream's destructor would not run.
  std::weak_ptr<SwayCaptureStream> stream;
  CaptureStopHandler onStop;

  std::atomic<bool> stop{false};
  int wake = -1;  // eventfd: stop() writes it
  // Frames posted to the client's queue whose handler has not started yet. Shared, since a posted
  // task can outlive the Loop.
  std::shared_ptr<std::atomic<int>> waiting = std::make_shared<std::atomic<int>>(0);

  ~Loop() {
    if (wake >= 0) close(wake);
  }

  // Called from outside the loop's thread. The flag is set before the write, so a thread woken by
  // the eventfd already sees it. Nobody reads the eventfd, so it stays readable: a stop that falls
  // between run()'s test of the flag and the poll still ends that poll at once.
  void requestStop() {
    stop = true;
    uint64_t one = 1;
    [[maybe_unused]] auto n = write(wake, &one, sizeof(one));
  }

  // Waits up to `timeout` seconds (negative: no limit) for the compositor's
  // events or a stop, and dispatches what came. False when the connection
  // broke.
  bool pump(double timeout) {
    wl_display* d = globals->display();
    // prepare_read fails while events are still queued. They are dispatched first, as poll() would
    // otherwise sleep on the socket although there is work at hand. Once it succeeds, it must be
    // paired with read_events or cancel_read on every path.
    while (wl_display_prepare_read(d) != 0) {
      if (wl_display_dispatch_pending(d) < 0) return false;
    }
    // EAGAIN means that the socket is full: the rest stays buffered and goes out with a later
    // flush, so it is no broken connection.
    if (wl_display_flush(d) < 0 && errno != EAGAIN) {
      wl_display_cancel_read(d);
      return false;
    }
    pollfd fds[2] = {{wl_display_get_fd(d), POLLIN, 0}, {wake, POLLIN, 0}};
    // Rounded up so that a short wait does not become zero and spin: 0.0042 s gives 4 + 1 = 5 ms.
    int ms = timeout < 0 ? -1 : static_cast<int>(timeout * 1000) + 1;
    int n = poll(fds, 2, ms);
    // A timeout, a signal and a wake by the eventfd alone take the other branch and count as
    // "nothing arrived", not as a failure.
    if (n > 0 && (fds[0].revents & POLLIN)) {
      if (wl_display_read_events(d) < 0) return false;
    } else {
      wl_display_cancel_read(d);
    }
    // If the socket hung up with data still readable, that data was read above and gets dispatched
    // first.
    if (n > 0 && (fds[0].revents & (POLLERR | POLLHUP)) && !(fds[0].revents & POLLIN)) return false;
    return wl_display_dispatch_pending(d) >= 0;
  }

  // Posts the stop handler to the task queue. The task captures copies and not `this`, because the
  // Loop may be gone by the time it runs; if the stream itself is gone, the report is dropped.
  void report(int64_t code, const std::string& text) {
    tasks->async([weak = stream, onStop = onStop, error = CaptureError{kDomain, code, text}] {
      if (auto s = weak.lock()) {
        if (onStop) onStop(*s, error);
      }
    });
  }

  void deliver(PixelBufferPtr buffer, uint64_t stamp, Damage damage) {
    CapturedFrame frame{std::move(buffer), MediaTime::fromNanos(stamp), std::move(damage)};
    // Counted before posting, so the task's decrement cannot come first and take the count below
    // zero.
    waiting->fetch_add(1);
    queue->async([waiting = waiting, weak = stream, handler = handler, frame = std::move(frame)] {
      // Counted down as the handler starts, not when it returns: a frame in work no longer takes
      // up a place of `queueDepth`.
      waiting->fetch_sub(1);
      if (auto s = weak.lock()) handler(*s, frame);
    });
  }

  // Ends on a stop, silently, or after one report(). A reported failure does not clear the
  // stream's loop_, so startCapture() answers code 5 until stopCapture() has run.
  void run() {
    CapturePacer pacer(period);
    PictureHistory history;
    auto pool = PixelBufferPool::create(width, height);
    std::unique_ptr<CaptureConverter> converter;
    int sourceWidth = 0, sourceHeight = 0;
    SourceLayout layout = SourceLayout::bgrx;
    std::unique_ptr<ShmPicture> picture;
    // Kept outside the loop so that its allocation is reused from one inverted picture to the
    // next.
    std::vector<uint8_t> flipped;
    int failures = 0;
    // The compositor's damage is relative to the last copy it made for us;
    // until a frame built on an unbroken run of copies goes out (the first
    // of a start, after a failed copy or conversion, a new source size) the
    // whole picture counts as changed.
    bool whole = true;
    while (!stop) {
      // The compositor answers a copy at its next render of the output, which
      // runs at the stream's rate (the mode's refresh is the stream's): a
      // request made when the period is up comes just after that render and
      // waits for the one after it, which halved a moving picture's rate. Asked
      // half a period early, the copy lands on the render that is due.
      double now = seconds();
      // At 60 Hz the period is 16.7 ms and the lead 8.3 ms.
      double lead = period / 2;
      if (!pacer.mayCapture(now + lead)) {
        // The wait is computed from the same shifted time as the test above, or the two would
        // disagree about when the next request is due.
        if (!pump(pacer.waitSeconds(now + lead, true))) {
          return report(2, "Sambungan ke compositor putus");
        }
        // pump() also returns early for unrelated events, so the pacer is asked again instead of
        // trusting that the time has passed.
        continue;
      }
      // Back-pressure: no frame is requested while the client is behind. Nothing wakes this thread
      // when a place frees up, so it looks again after a period, or without one after 1/240 s,
      // which pump() rounds up to 5 ms.
      if (waiting->load() >= queueDepth) {
        if (!pump(period > 0 ? period : 1.0 / 240)) {
          return report(2, "Sambungan ke compositor putus");
        }
        continue;
      }
      // Fresh for each frame. The listener keeps a pointer to it, so the frame has to be destroyed
      // before this leaves scope, which each path below does.
      FrameState state;
      auto* frame =
          zwlr_screencopy_manager_v1_capture_output(globals->screencopy(), cursor ? 1 : 0, output);
      zwlr_screencopy_frame_v1_add_listener(frame, &kFrameListener, &state);
      bool v3 = globals->screencopyVersion() >= 3;
      bool alive = true;
      // Version 3 can make several offers and closes them with buffer_done; on version 2 the
      // single buffer event is the whole offer.
      while (alive && !stop && !state.failed && !(v3 ? state.bufferDone : state.shm)) {
        // No time limit: requestStop() ends the wait through the eventfd.
        alive = pump(-1);
      }
      if (alive && !stop && !state.failed) {
        auto sourceLayout = layoutOf(state.format);
        // On version 3 the offers can end without a shared-memory one, so `shm` has to be tested
        // even after the wait succeeded.
        if (!state.shm || !sourceLayout) {
          zwlr_screencopy_frame_v1_destroy(frame);
          return report(6, "Compositor tidak menawarkan gambar di memori bersama");
        }
        // A wl_buffer's format, size and stride are fixed when it is created, and the copy must
        // match what the compositor just announced. A difference in one of the four therefore
        // needs a new picture.
        if (!picture || picture->format != state.format ||
            picture->width != static_cast<int>(state.width) ||
            picture->height != static_cast<int>(state.height) ||
            picture->stride != static_cast<int>(state.stride)) {
          // Released before the new one is made, so that two full pictures are not held at once.
          picture.reset();
          picture = ShmPicture::make(globals->shm(), state.format, state.width, state.height,
                                     state.stride);
          if (!picture) {
            zwlr_screencopy_frame_v1_destroy(frame);
            return report(6, "Memori bersama untuk tangkapan tidak bisa dibuat");
          }
        }
        // The compositor answers once something on the output was drawn.
        zwlr_screencopy_frame_v1_copy_with_damage(frame, picture->buffer);
        while (alive && !stop && !state.ready && !state.failed) alive = pump(-1);
        layout = *sourceLayout;
      }
      // Stamped when the picture arrives: the latency the phone reports runs
      // from here.
      uint64_t stamp = SteadyClock::shared().hostTimeNanos();
      // Destroyed here, ahead of the branches, so that stop, lost connection, failure and success
      // need no cleanup of their own.
      zwlr_screencopy_frame_v1_destroy(frame);
      // Tested before `alive`: a requested stop is not reported as an error even if the connection
      // broke at the same moment.
      if (stop) return;
      if (!alive) return report(2, "Sambungan ke compositor putus");
      if (state.failed) {
        // The output changed size under the copy (the next frame says the
        // new one), or it is gone.
        if (!globals->output(outputName) || ++failures > 50) {
          return report(3, "Monitor tidak lagi tersedia");
        }
        whole = true;
        continue;
      }
      failures = 0;
      // Read again because the wait for damage may have lasted long: the pacer should count from
      // the picture's arrival, not from the request.
      now = seconds();
      stages::mark(stamp, stages::Stage::grabbed);
      int w = picture->width, h = picture->height;
      // A change of channel order alone needs a new converter too, even at the same size.
      if (!converter || w != sourceWidth || h != sourceHeight || layout != converterLayout_) {
        converter =
            std::make_unique<CaptureConverter>(w, h, width, height, converterThreads, layout);
        sourceWidth = w;
        sourceHeight = h;
        converterLayout_ = layout;
        // The pooled buffers hold pictures made from the old source, so none of their rows may be
        // kept as up to date.
        history.clear();
        whole = true;
      }
      if (!converter->ok()) {
        whole = true;
        continue;
      }
      const uint8_t* pixels = static_cast<const uint8_t*>(picture->data);
      int stride = picture->stride;
      // Rows of the delivered picture that this frame changed. `rows` decides what is converted,
      // `damage` further down what the client is told; the two can differ.
      ChangedRows rows(height);
      bool inverted = (state.flags & ZWLR_SCREENCOPY_FRAME_V1_FLAGS_Y_INVERT) != 0;
      if (inverted) {
        // Bottom row first (a GPU renderer's read-back): turned upright.
        flipped.resize(static_cast<size_t>(stride) * h);
        for (int y = 0; y < h; ++y) {
          // With 1080 rows, row 0 is taken from row 1079 and row 1079 from row 0. The padding is
          // copied along, so `stride` holds for the turned picture as well.
          std::memcpy(flipped.data() + static_cast<size_t>(y) * stride,
                      pixels + static_cast<size_t>(h - 1 - y) * stride, stride);
        }
        pixels = flipped.data();
      }
      // The compositor's rectangles name rows of the delivered picture just when both sizes agree.
      // A scaled picture is converted whole, though its reported damage can still be small.
      if (w == width && h == height && !state.damage.empty() && !inverted) {
        for (const auto& r : state.damage) rows.addClipped(r, 0, 0, width);
      } else {
        rows.addAll();
      }
      // A bottom-up picture's damage would need turning too: it counts whole.
      Damage damage;
      // A frame without rectangles says nothing about where it changed, so it counts as changed
      // everywhere.
      if (whole || state.damage.empty() || inverted) {
        damage = wholePicture(width, height);
      } else {
        std::vector<PictureRect> changed;
        changed.reserve(state.damage.size());
        for (const auto& r : state.damage) changed.push_back({r.x, r.y, r.width, r.height});
        damage = scaledDamage(changed, w, h, width, height);
      }
      auto buffer = pool->acquire();
      // A pooled buffer may hold a picture several frames old, so the rows of this frame alone
      // would leave it stale in other places. The history adds what it missed since; without an
      // answer the whole picture is converted.
      auto need = history.rowsFor(buffer.get(), rows);
      bool converted = need ? converter->convert(pixels, stride, *buffer, *need, buffer.get())
                            : converter->convert(pixels, stride, *buffer);
      if (!converted) {
        whole = true;
        continue;
      }
      stages::mark(stamp, stages::Stage::converted);
      // Recorded after the conversion succeeded, or a later frame would rely on rows that were not
      // written.
      history.made(buffer.get(), rows);
      // Skipped for failed copies and conversions, so the retry does not wait out another period.
      pacer.captured(now);
      whole = false;
      deliver(std::move(buffer), stamp, std::move(damage));
    }
  }

  // Layout that the current converter was built for; run() compares it with each frame's.
  SourceLayout converterLayout_ = SourceLayout::bgrx;
};

SwayScreenCapture::SwayScreenCapture(std::shared_ptr<SwayDisplays> displays,
                                     std::string waylandDisplay, int converterThreads)
    : displays_(std::move(displays)),
      waylandDisplay_(std::move(waylandDisplay)),
      converterThreads_(converterThreads),
      tasks_(taskQueue()) {}

// Runs on the task queue because capturable() asks sway about each display and waits for the
// answers. The task holds `displays_` itself, so this object may be destroyed before the
// completion runs.
void SwayScreenCapture::getShareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion) {
  tasks_->async([displays = displays_, completion = std::move(completion)] {
    completion(ShareableContent{displays->capturable()}, std::nullopt);
  });
}

// Opens no connection yet, so problems show up in startCapture(). The stream must live in a
// shared_ptr, as starting and stopping call shared_from_this().
CaptureStreamPtr SwayScreenCapture::makeStream(const CaptureDisplay& display,
                                               const StreamConfiguration& configuration,
                                               CaptureStopHandler onStop) {
  return std::make_shared<SwayCaptureStream>(displays_, waylandDisplay_, display, configuration,
                                             std::move(onStop), tasks_, converterThreads_);
}

SwayCaptureStream::SwayCaptureStream(std::shared_ptr<SwayDisplays> displays,
                                     std::string waylandDisplay, CaptureDisplay display,
                                     StreamConfiguration configuration, CaptureStopHandler onStop,
                                     DispatchQueuePtr tasks, int converterThreads)
    : displays_(std::move(displays)),
      waylandDisplay_(std::move(waylandDisplay)),
      display_(display),
      configuration_(std::move(configuration)),
      onStop_(std::move(onStop)),
      tasks_(std::move(tasks)),
      converterThreads_(converterThreads) {}

// Joins the capture thread, so dropping the last reference can block until the loop has noticed
// the stop.
SwayCaptureStream::~SwayCaptureStream() { end(); }

// A running capture keeps the handler and queue that begin() copied; a new pair takes effect with
// the next start.
std::optional<CaptureError> SwayCaptureStream::addStreamOutput(CaptureFrameHandler handler,
                                                               DispatchQueuePtr queue) {
  if (!handler || !queue) return CaptureError{kDomain, 4, "Keluaran tangkapan tidak lengkap"};
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
  queue_ = std::move(queue);
  return std::nullopt;
}

void SwayCaptureStream::startCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    completion(self->begin());
  });
}

// The thread has been joined when the completion runs, so no further frame is posted; frames
// already in the client's queue may still reach the handler.
void SwayCaptureStream::stopCapture(CaptureCompletion completion) {
  tasks_->async([self = shared_from_this(), completion = std::move(completion)] {
    self->end();
    completion(std::nullopt);
  });
}

// Sets loop_ once everything that can be refused has passed, so a start that returns an error
// leaves the stream ready for another try. The lock is held throughout, and an end() from another
// thread waits for the outcome.
std::optional<CaptureError> SwayCaptureStream::begin() {
  std::lock_guard lock(mutex_);
  if (loop_) return CaptureError{kDomain, 5, "Tangkapan sudah berjalan"};
  if (!handler_ || !queue_) return CaptureError{kDomain, 4, "Keluaran tangkapan tidak lengkap"};
  auto target = displays_->target(display_.displayID);
  if (!target) return CaptureError{kDomain, 1, "Monitor tidak lagi tersedia"};
  auto loop = std::make_shared<Loop>();
  loop->globals = WaylandGlobals::connect(waylandDisplay_);
  if (!loop->globals) return CaptureError{kDomain, 2, "Compositor Wayland tidak terjangkau"};
  // Version 2 is the first with copy_with_damage, which run() depends on.
  if (!loop->globals->screencopy() || loop->globals->screencopyVersion() < 2 ||
      !loop->globals->shm()) {
    return CaptureError{kDomain, 2, "Compositor tidak menawarkan zwlr_screencopy_manager_v1"};
  }
  loop->output = loop->globals->output(target->name);
  if (!loop->output) return CaptureError{kDomain, 1, "Monitor tidak lagi tersedia"};
  loop->outputName = target->name;
  // A configured size of 0 stands for the output's own size in pixels.
  loop->width =
      configuration_.width > 0 ? static_cast<int>(configuration_.width) : target->pixelWidth;
  loop->height =
      configuration_.height > 0 ? static_cast<int>(configuration_.height) : target->pixelHeight;
  loop->converterThreads = converterThreads_;
  loop->cursor = configuration_.showsCursor;
  // A missing or negative interval becomes 0, which means no pacing.
  loop->period = configuration_.minimumFrameInterval.valid
                     ? std::max(0.0, configuration_.minimumFrameInterval.seconds())
                     : 0.0;
  // With a depth of 0 the test `waiting >= queueDepth` would hold even for an empty queue, and no
  // frame would be requested.
  loop->queueDepth = std::max(1, configuration_.queueDepth);
  loop->handler = handler_;
  loop->queue = queue_;
  loop->tasks = tasks_;
  loop->stream = weak_from_this();
  loop->onStop = onStop_;
  // Non-blocking, so that requestStop() cannot hang in its write.
  loop->wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (loop->wake < 0) return CaptureError{kDomain, 6, "Tangkapan tidak bisa dimulai"};
  loop_ = loop;
  // The thread holds its own reference to the Loop, which lets end() drop the stream's one, or
  // detach the thread, while run() is still going.
  thread_ = std::thread([loop] { loop->run(); });
  return std::nullopt;
}

// Can be called repeatedly. Loop and thread are moved out under the lock, so of two callers just
// one gets to join, and the join happens outside the lock so that other calls are not held up by
// it.
void SwayCaptureStream::end() {
  std::shared_ptr<Loop> loop;
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    loop = std::move(loop_);
    loop_.reset();
    thread = std::move(thread_);
  }
  if (loop) loop->requestStop();
  if (!thread.joinable()) return;
  // The stream never lets its own thread hold its last reference (reports
  // go to the task queue), so this is another thread; should it not be, the
  // loop still ends on its own.
  if (thread.get_id() == std::this_thread::get_id()) {
    thread.detach();
  } else {
    thread.join();
  }
}

}  // namespace tavelo::platform::wlroots
