#include <gtest/gtest.h>
#include <sched.h>

#include "platform/linux/UsableCores.h"

namespace tavelo::platform::linux {
namespace {

// A process confined to fewer cores than the machine has (taskset, a
// container's cpuset) must size its thread pools from what it may use.
TEST(UsableCores, FollowsTheAffinityMaskNotTheMachine) {
  cpu_set_t original;
  ASSERT_EQ(sched_getaffinity(0, sizeof original, &original), 0);
  int allowed = CPU_COUNT(&original);
  EXPECT_EQ(usableCores(), allowed);

  int first = 0;
  while (!CPU_ISSET(first, &original)) ++first;
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(first, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(usableCores(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof original, &original), 0);
}

}  // namespace
}  // namespace tavelo::platform::linux
