/*
 * Reads the standard steady clock as fractional seconds or whole nanoseconds since its epoch,
 * through one shared instance; readings never run backwards, so two of them can be subtracted.
 */
#include <chrono>

#include "base/Clock.h"

namespace tavelo {

double SteadyClock::uptime() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

uint64_t SteadyClock::hostTimeNanos() const {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

SteadyClock& SteadyClock::shared() {
  static SteadyClock clock;
  return clock;
}

}  // namespace tavelo
