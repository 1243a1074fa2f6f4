#include "e2e/harness/GroupGuard.h"

#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace tavelo::testing {

namespace {

void pause100ms() {
  timespec step{0, 100'000'000};
  nanosleep(&step, nullptr);
}

// The guard's whole life, in a child forked from a process that may have
// threads: system calls only.
[[noreturn]] void guard(pid_t test, pid_t group) {
  // Out of the test's session and group: what is sent to them is not for it.
  setsid();
  // No descriptor of the test's: its pipes and sockets close when it closes
  // them, and a ctest waiting for its output is not kept waiting.
  syscall(SYS_close_range, 0U, ~0U, 0U);
  const int process = static_cast<int>(syscall(SYS_pidfd_open, test, 0U));
  if (process >= 0 && getppid() == test) {
    pollfd ended{process, POLLIN, 0};
    while (poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
  } else {
    // No pidfd here (or the test is already gone): the parent's pid tells.
    while (getppid() == test) pause100ms();
  }
  kill(-group, SIGTERM);
  for (int i = 0; i < 50 && kill(-group, 0) == 0; ++i) pause100ms();
  kill(-group, SIGKILL);
  _exit(0);
}

}  // namespace

GroupGuard::GroupGuard(pid_t group) {
  const pid_t test = getpid();
  const pid_t pid = fork();
  if (pid == 0) guard(test, group);
  pid_ = pid;
}

GroupGuard& GroupGuard::operator=(GroupGuard&& other) noexcept {
  if (this != &other) {
    dismiss();
    pid_ = other.pid_;
    other.pid_ = -1;
  }
  return *this;
}

void GroupGuard::dismiss() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

}  // namespace tavelo::testing
