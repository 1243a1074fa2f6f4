/*
 * Counts decoded frames over a sliding one-second window and keeps a bounded run of latencies,
 * from which percentiles are taken on a sorted copy.
 */
#include "phone/lib/FrameStats.h"

#include <algorithm>
#include <cmath>

namespace tavelo::phone {

double percentile(std::vector<double> samples, double p) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  // For 10 samples and p = 95 the rank is ceil(9.5) = 10, so index 9, the largest.
  double rank = std::ceil(p / 100.0 * static_cast<double>(samples.size()));
  size_t index = rank < 1 ? 0 : static_cast<size_t>(rank) - 1;
  return samples[std::min(index, samples.size() - 1)];
}

void FrameStats::addFrame(double now, double latencyMs) {
  ++frames_;
  recent_.push_back(now);
  while (!recent_.empty() && recent_.front() <= now - 1.0) recent_.pop_front();
  // Frames without a latency still count towards the rate.
  if (latencyMs >= 0) {
    latencies_.push_back(latencyMs);
    if (latencies_.size() > keep_) latencies_.pop_front();
  }
}

double FrameStats::fps(double now) {
  while (!recent_.empty() && recent_.front() <= now - 1.0) recent_.pop_front();
  return static_cast<double>(recent_.size());
}

double FrameStats::latencyPercentile(double p) const {
  return percentile(std::vector<double>(latencies_.begin(), latencies_.end()), p);
}

}  // namespace tavelo::phone
