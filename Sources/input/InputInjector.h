#pragma once
// Turns the phone's touch messages into mouse and scroll events on the virtual
// monitor: maps fractions of the phone's screen onto the monitor's rectangle
// (read afresh for every message), tracks which buttons it holds, counts
// multi-clicks and keeps fractional scroll distances until they add up to a
// whole pixel.
//
// Queues: mouse() and scroll() come from the stream server's queue (the
// phone's messages, in order) and, when the owner names that queue at
// construction, check it; releaseAll() comes from that queue and from the main
// thread, `displayID` is written on the main thread. One mutex serialises the
// calls (the events are posted under it, so two threads never interleave half
// a gesture); the `displayID` is atomic. Holds the Events and Displays it is
// given; they must be callable from any thread.
//
// Inputs that are not numbers are rejected: a pointer message with a NaN
// position is ignored; a scroll message with a value that is not finite is
// ignored; a scroll remainder is clamped to the signed 32-bit range before
// it is posted, so one giant message scrolls at most that far.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "platform/Displays.h"
#include "platform/Events.h"

namespace tavelo {

class InputInjector {
 public:
  // Two presses closer than this (straight-line distance in the points of
  // the monitor's clients, whatever units its layout has) may make a
  // multi-click.
  static constexpr double kMultiClickDistance = 12;
  // A touch at the right or bottom edge lands at this fraction of the monitor.
  static constexpr double kMaxFraction = 0.9999;

  // `messageQueue`: the queue the phone's messages arrive on, which mouse()
  // and scroll() are confined to; none leaves them unchecked.
  InputInjector(std::shared_ptr<platform::Events> events,
                std::shared_ptr<platform::Displays> displays, const Clock& clock,
                DispatchQueuePtr messageQueue = nullptr);

  // The virtual monitor; 0 means none, and every pointer and scroll message
  // is ignored.
  std::atomic<uint32_t> displayID{0};

  // op: 1 press, 2 release, anything else a move. button: 1 right, anything
  // else left (the raw code is what multi-clicks compare). nx, ny: fractions of
  // the phone screen's width and height.
  void mouse(uint8_t op, uint8_t button, float nx, float ny);
  // Scroll distances as fractions of the phone screen's width and height.
  void scroll(float ndx, float ndy);
  // Releases every button held, at the cursor's current position.
  void releaseAll();

  // State, for the owner's decisions and for tests.
  bool leftDown() const;
  bool rightDown() const;
  int64_t clickCount() const;
  double scrollRemX() const;
  double scrollRemY() const;

 private:
  std::shared_ptr<platform::Events> events_;
  std::shared_ptr<platform::Displays> displays_;
  const Clock& clock_;
  const DispatchQueuePtr messageQueue_;

  mutable std::mutex mutex_;
  bool _leftDown = false;
  bool _rightDown = false;
  double _lastDownTime = 0;
  platform::Point _lastDownPoint{};
  uint8_t _lastDownButton = 255;
  int64_t _clickCount = 1;
  double _scrollRemX = 0;
  double _scrollRemY = 0;
};

}  // namespace tavelo
