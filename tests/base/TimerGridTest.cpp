// The repeating timers' rule at its edges: deadlines stay on the grid and a
// late handler is followed by the first grid point after it returned.
#include "base/TimerGrid.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tavelo {
namespace {

using namespace std::chrono_literals;

TEST(TimerGrid, NextDeadlineIsTheFirstGridPointAfterTheHandlerReturned) {
  struct Case {
    const char* name;
    std::chrono::nanoseconds previous, interval, now, expected;
  } cases[] = {
      {"handler ran on time", 1000ms, 1000ms, 1003ms, 2000ms},
      {"returned just before the next point", 1000ms, 1000ms, 2000ms - 1ns, 2000ms},
      {"returned exactly at the next point: it is missed", 1000ms, 1000ms, 2000ms, 3000ms},
      {"late by less than one interval", 1000ms, 1000ms, 2500ms, 3000ms},
      {"late by several intervals: the missed ones skipped", 1000ms, 1000ms, 4700ms, 5000ms},
      {"late to exactly a later point", 1000ms, 1000ms, 4000ms, 5000ms},
      {"an odd interval keeps its own grid", 1000ms, 333ms, 2000ms, 2332ms},
      {"zero interval is held at one millisecond", 1000ms, 0ms, 1000ms, 1001ms},
      {"zero interval, late", 1000ms, 0ms, 1002500us, 1003ms},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nextTimerDeadline(c.previous, c.interval, c.now), c.expected);
  }
}

}  // namespace
}  // namespace tavelo
