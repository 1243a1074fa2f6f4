/*
 * Counts the CPUs the scheduler allows, with fallbacks that keep the result at least 1.
 */
#include "platform/linux/UsableCores.h"

#include <sched.h>

#include <thread>

namespace tavelo::platform::linux {

int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
  // The call fails, for one, when the kernel's mask outgrows the fixed-size cpu_set_t;
  // hardware_concurrency() may itself return 0 for unknown.
  unsigned machine = std::thread::hardware_concurrency();
  return machine > 0 ? static_cast<int>(machine) : 1;
}

}  // namespace tavelo::platform::linux
