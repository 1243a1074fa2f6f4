#pragma once
// Waits of tests for the state of a real program (an X server, Mutter, a
// Wayland client, PipeWire): bounded waits for the condition, never a fixed
// sleep. The deadline fits a machine with a load average of 30, where a
// start-up or a round trip takes tens of times its usual time; a condition
// that holds returns at once, so the deadline costs nothing when all is well.
//
// Typical use:
//   ASSERT_TRUE(eventually([&] { return window.mapped(); })) << "the window never mapped";

#include <chrono>
#include <functional>
#include <thread>

namespace tavelo::testing {

inline constexpr std::chrono::seconds kPatience{60};

// Polls `done` every `poll` until it holds or `deadline` passed; its last value.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::steady_clock::duration deadline = kPatience,
                       std::chrono::milliseconds poll = std::chrono::milliseconds(10)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return done();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace tavelo::testing
