#pragma once
// The events job of the platform layer: synthetic mouse and scroll events
// posted into the system's input stream as if from hardware, the cursor's
// position and the desktop's double-click interval.
//
// Positions are in the global display space (points, origin top left, y
// growing downwards), the space of Displays::bounds. Every method is callable
// from any thread; implementations serialise what they share.

#include <cstdint>
#include <optional>

namespace tavelo::platform {

struct Point {
  double x = 0;
  double y = 0;
  bool operator==(const Point&) const = default;
};

// Values are those of the macOS event types, which the log and tests show.
enum class MouseEventType : uint8_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  mouseMoved = 5,
  leftMouseDragged = 6,
  rightMouseDragged = 7,
};

enum class MouseButton : uint8_t { left = 0, right = 1 };

class Events {
 public:
  virtual ~Events() = default;

  // One mouse event: the cursor moves to `point` and, for a press or a
  // release, `button` goes down or up there. `clickState` is the click number
  // for presses and releases (1 single, 2 double, ...), empty for moves and
  // drags; platforms that count clicks themselves ignore it. False when the
  // event could not be made or posted.
  virtual bool postMouse(MouseEventType type, Point point, MouseButton button,
                         std::optional<int64_t> clickState) = 0;

  // One scroll event in pixel units: `wheel1` vertical, `wheel2` horizontal;
  // positive values scroll towards the top and the left of the content.
  virtual bool postScroll(int32_t wheel1, int32_t wheel2) = 0;

  // Where the cursor is now; empty when that cannot be read.
  virtual std::optional<Point> cursorLocation() = 0;

  // The longest time between two presses that still makes a double click, in
  // seconds.
  virtual double doubleClickInterval() = 0;
};

}  // namespace tavelo::platform
