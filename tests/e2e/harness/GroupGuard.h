#pragma once
// Ties a child's process group to the test process: a small guard process,
// forked at once, waits for the test process to end and then ends the whole
// group (SIGTERM, and SIGKILL for what is left after a bounded wait). So even
// a test killed with SIGKILL leaves none of its children, nor what they
// started in their group, behind; the parent-death signal alone reaches only
// the child itself, and only when the thread that started it ends.
// The guard lives in a session of its own and holds no descriptor of the
// test's (so a pipe or socket the test closes is closed). The owner dismisses
// it once it has ended the group itself. One thread; move-only.

#include <sys/types.h>

namespace tavelo::testing {

class GroupGuard {
 public:
  GroupGuard() = default;
  // Guards process group `group` (a child that called setpgid(0, 0)).
  explicit GroupGuard(pid_t group);
  ~GroupGuard() { dismiss(); }
  GroupGuard(GroupGuard&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  GroupGuard& operator=(GroupGuard&& other) noexcept;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;

  bool active() const { return pid_ > 0; }
  // Ends the guard (not the group) and reaps it.
  void dismiss();

 private:
  pid_t pid_ = -1;
};

}  // namespace tavelo::testing
