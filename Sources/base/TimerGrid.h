#pragma once
// The one rule every RepeatingTimer keeps (see DispatchQueue.h), as a pure
// function so that the three queues share it and tests can check its edges.

#include <chrono>

namespace tavelo {

// Intervals shorter than this are held at it: the Qt timer cannot keep a
// shorter period, and a zero interval would fire without end.
inline constexpr std::chrono::nanoseconds kShortestTimerInterval = std::chrono::milliseconds(1);

// The deadline a repeating timer fires at next, after its firing for the grid
// deadline `previous` returned at `now`: the first grid point previous +
// n * interval (n >= 1) that lies after `now`. Grid points reached while the
// handler was still running (including one reached exactly as it returned)
// are missed and skipped, so a late handler is never followed by a burst.
// `Duration` is any std::chrono duration measured from one fixed epoch.
template <typename Duration>
Duration nextTimerDeadline(Duration previous, Duration interval, Duration now) {
  if (interval < kShortestTimerInterval)
    interval = std::chrono::duration_cast<Duration>(kShortestTimerInterval);
  Duration next = previous + interval;
  if (next > now) return next;
  return next + ((now - next) / interval + 1) * interval;
}

}  // namespace tavelo
