#pragma once
// The main queue of a simulation whose test thread plays the user: the user
// acts on the main queue, so the test's own calls of main-queue-bound methods
// (outside the scheduler's runs) count as running there.

#include <memory>

#include "base/SimScheduler.h"

namespace tavelo::testing {

inline std::shared_ptr<SimQueue> mainPlayedByTest(const std::shared_ptr<SimScheduler>& sim) {
  auto main = sim->makeQueue("main");
  main->adoptCallingThread();
  return main;
}

}  // namespace tavelo::testing
