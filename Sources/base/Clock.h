#pragma once
// The two clocks the system reads: `uptime()` (seconds since boot, stands for
// the process's system uptime) and `hostTimeNanos()` (the host clock that
// capture timestamps and latency use). Both are monotonic. Production uses
// SteadyClock; simulations use SimScheduler, whose time is virtual.

#include <cstdint>

namespace tavelo {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual double uptime() const = 0;
  virtual uint64_t hostTimeNanos() const = 0;
};

// Monotonic clock of the machine. Thread-safe.
class SteadyClock final : public Clock {
 public:
  double uptime() const override;
  uint64_t hostTimeNanos() const override;
  static SteadyClock& shared();
};

}  // namespace tavelo
