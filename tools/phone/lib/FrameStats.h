#pragma once
// Frame rate and latency figures of what the stand-in decodes. Times are
// passed in (seconds on any monotonic clock), so the arithmetic is testable.
// Not thread-safe; the owner locks.

#include <cstddef>
#include <deque>
#include <vector>

namespace tavelo::phone {

// The p-th percentile (0..100) by nearest rank; 0 for no samples.
double percentile(std::vector<double> samples, double p);

class FrameStats {
 public:
  // Keeps the latest `keep` latency samples.
  explicit FrameStats(size_t keep = 10000) : keep_(keep) {}

  // One decoded frame at `now`; `latencyMs` < 0 means no sample (the
  // timestamp was not on this machine's clock or lay in the future).
  void addFrame(double now, double latencyMs);
  // Frames decoded in the second before `now`.
  double fps(double now);
  size_t frames() const { return frames_; }
  const std::deque<double>& latencies() const { return latencies_; }
  double latencyPercentile(double p) const;

 private:
  size_t keep_;
  size_t frames_ = 0;
  std::deque<double> recent_;  // decode times within the last second
  std::deque<double> latencies_;
};

}  // namespace tavelo::phone
