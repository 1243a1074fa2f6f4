#pragma once
// Whether the encoder is failing: it has rejected every frame for at least a
// second. The encoder's output thread records each frame's outcome; the
// status refresh on main asks for the error to show. Thread-safe (one lock).
// Times are seconds of one monotonic clock (the controller's uptime);
// statuses are the compressor's, in decimal.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

namespace tavelo {

class EncodeHealth {
 public:
  static constexpr double failingAfter = 1.0;

  // Any thread: one frame's outcome at `now`.
  void record(bool encoded, int32_t status, double now);
  // Any thread: forget every outcome (a new phone, a new encoder).
  void reset();
  // "encode gagal <status>" of the latest frame when every frame since the
  // first failure at least `failingAfter` seconds ago has failed; empty while
  // the encoder is fine, or has failed for less than that. The next good
  // frame clears it.
  std::optional<std::string> failure(double now) const;

 private:
  mutable std::mutex mutex_;
  std::optional<double> failingSince_;
  int32_t lastStatus_ = 0;
};

}  // namespace tavelo
