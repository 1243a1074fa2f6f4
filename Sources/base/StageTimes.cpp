#include "base/StageTimes.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/Clock.h"

namespace tavelo::stages {
namespace {

constexpr int kStages = static_cast<int>(Stage::written) + 1;
// Frames in the pipe at once are two or three; a frame dropped on the way
// is overwritten by a newer one soon after.
constexpr size_t kSlots = 64;

struct Frame {
  uint64_t captureTS = 0;
  std::array<uint64_t, kStages> at{};
};

struct Sink {
  std::mutex mutex;
  int fd = -1;
  std::array<Frame, kSlots> frames{};
  size_t next = 0;

  Frame& slotFor(uint64_t captureTS) {
    for (auto& f : frames) {
      if (f.captureTS == captureTS) return f;
    }
    Frame& f = frames[next];
    next = (next + 1) % kSlots;
    f = Frame{captureTS, {}};
    return f;
  }

  void write(const Frame& f) {
    char line[160];
    int n = std::snprintf(
        line, sizeof line, "%llu %llu %llu %llu %llu %llu\n",
        static_cast<unsigned long long>(f.captureTS), static_cast<unsigned long long>(f.at[0]),
        static_cast<unsigned long long>(f.at[1]), static_cast<unsigned long long>(f.at[2]),
        static_cast<unsigned long long>(f.at[3]), static_cast<unsigned long long>(f.at[4]));
    if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
      // The benchmark reads what arrived; a full disk only shortens it.
    }
  }
};

std::atomic<int> state{0};  // 0 not yet looked, 1 on, 2 off

Sink* sink() {
  static Sink* s = [] {
    const char* path = std::getenv("TAVELO_STAGE_TIMES");
    if (path == nullptr || *path == '\0') return static_cast<Sink*>(nullptr);
    int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return static_cast<Sink*>(nullptr);
    auto* made = new Sink;  // lives as long as the process: marks come from any thread
    made->fd = fd;
    return made;
  }();
  state.store(s != nullptr ? 1 : 2, std::memory_order_relaxed);
  return s;
}

}  // namespace

bool enabled() {
  int st = state.load(std::memory_order_relaxed);
  if (st == 0) return sink() != nullptr;
  return st == 1;
}

void mark(uint64_t captureTS, Stage stage) {
  if (!enabled()) return;
  uint64_t now = SteadyClock::shared().hostTimeNanos();
  Sink* s = sink();
  std::lock_guard lock(s->mutex);
  Frame& f = s->slotFor(captureTS);
  f.at[static_cast<size_t>(stage)] = now;
  if (stage == Stage::written) {
    s->write(f);
    f.captureTS = 0;
  }
}

}  // namespace tavelo::stages
