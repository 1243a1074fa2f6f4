#include "video/RateLog.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tavelo::ratelog {
namespace {

std::atomic<int> state{0};  // 0 not yet looked, 1 on, 2 off

int sink() {
  static int fd = [] {
    const char* path = std::getenv("TAVELO_RATE_LOG");
    if (path == nullptr || *path == '\0') return -1;
    return ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  }();
  state.store(fd >= 0 ? 1 : 2, std::memory_order_relaxed);
  return fd;
}

char letter(FrameKind kind) {
  switch (kind) {
    case FrameKind::key:
      return 'k';
    case FrameKind::change:
      return 'c';
    case FrameKind::refine:
      return 'r';
  }
  return '?';
}

}  // namespace

void coded(uint64_t captureTS, const CodedFrame& frame) {
  if (state.load(std::memory_order_relaxed) == 2) return;
  int fd = sink();
  if (fd < 0) return;
  char line[128];
  int n = std::snprintf(line, sizeof line, "%llu %c %d %.0f %.0f\n",
                        static_cast<unsigned long long>(captureTS), letter(frame.kind),
                        frame.quantizer, frame.predicted, frame.bytes);
  // One write a line (O_APPEND): lines from the output thread never mix.
  if (n > 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
    // The benchmark reads what arrived; a full disk only shortens it.
  }
}

}  // namespace tavelo::ratelog
