#pragma once
// When a capture thread looks at the screen (any backend's): as soon as something was drawn
// (following damage rather than a fixed tick, which would add up to a frame
// period of latency), but never more often than once per frame period; while
// nothing is drawn it still looks once per period for pointer motion, which
// makes no damage. A look at damage that finds nothing to take (the drawing
// was on another monitor) counts like a frame for the next look, so that
// drawing elsewhere costs a look per period, not one per drawing. Frames that follow one another
// keep to a grid of periods, so
// that a moving picture gets the full rate although each capture starts a little after its time.
// Pure arithmetic on times in seconds.

#include <algorithm>
#include <limits>

namespace tavelo::platform {

class CapturePacer {
 public:
  // `period` 0 means no limit; the pointer is then polled at 60 Hz.
  explicit CapturePacer(double period) : period_(period) {}

  // How long to wait for events before looking again.
  double waitSeconds(double now, bool dirty) const {
    if (dirty) return std::max(0.0, nextLook() - now);
    return std::max(pollInterval(), nextAllowed() - now);
  }
  bool mayCapture(double now) const { return now >= nextLook(); }
  // A look at damage at `now` that made no frame.
  void looked(double now) { lastLook_ = now; }
  void captured(double now) {
    // Late by less than half a period: still the grid's frame. Later than
    // that (a pause in the drawing), the grid starts again from this frame.
    double due = nextAllowed();
    lastFrame_ = period_ > 0 && now >= due && now - due < period_ / 2 ? due : now;
    lastLook_ = -std::numeric_limits<double>::infinity();
  }

 private:
  double nextAllowed() const { return lastFrame_ + period_; }
  double nextLook() const { return std::max(nextAllowed(), lastLook_ + pollInterval()); }
  double pollInterval() const { return period_ > 0 ? period_ : 1.0 / 60; }

  double period_;
  double lastFrame_ = -std::numeric_limits<double>::infinity();
  double lastLook_ = -std::numeric_limits<double>::infinity();
};

}  // namespace tavelo::platform
