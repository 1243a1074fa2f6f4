#pragma once
// Synthetic input on GNOME through the RemoteDesktop session of the virtual
// monitor under the point: the pointer moves to the point's place on the
// monitor's stream (NotifyPointerMotionAbsolute, in the units of the global
// layout: pixels in GNOME's physical layout, points in the logical one,
// whatever the monitor's scale), then the left or right button (evdev
// BTN_LEFT, BTN_RIGHT) goes down or up there. Clients count multi-clicks
// themselves, so the click state is not sent. Points outside this backend's
// monitors cannot be reached (Mutter moves the pointer only within a
// stream) and are refused.
//
// Scrolling goes to the window under the pointer in the units it scrolls by.
// The distances come in the layout's units and are taken in the points
// clients scroll by, so that a swipe over a share of the phone moves the
// content by that share of the monitor at any scale. A Wayland window gets
// them smooth, as a touchpad's (axis events of the finger source), pixel for
// pixel. An X11 window on Xwayland gets wheel clicks instead
// (NotifyPointerAxisDiscrete), one per kPixelsPerWheelClick points with the
// rest kept, as the X11 backend posts them: Xwayland would turn the smooth
// values into one click per 10 units, five times as many. Which window is
// under the pointer Xwayland tells (XwaylandPointer); a scroll right after a
// motion waits, briefly, for the motion to reach it. The scale is the one Mutter has at the time,
// asked of it for each scroll (one D-Bus round trip), since right after a mode switch Mutter may
// take a scale back and be given it again while the layout this process last saw trails behind.
//
// The cursor's location is the last point posted (Mutter does not tell its
// clients where the pointer is). The double-click interval is GNOME's
// setting (org.gnome.desktop.peripherals.mouse double-click), read on each
// call; 0.4 s where the schema is not installed.
//
// Thread-safe: one mutex around the last point; D-Bus calls keep their order.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Events.h"
#include "platform/common/WheelClicks.h"
#include "platform/gnome/XwaylandPointer.h"

namespace tavelo::platform::gnome {

class MutterDisplays;
class MutterSession;

class MutterEvents final : public Events {
 public:
  // `xDisplay`: Xwayland's display, empty for $DISPLAY.
  explicit MutterEvents(std::shared_ptr<MutterDisplays> displays, std::string xDisplay = {});

  bool postMouse(MouseEventType type, Point point, MouseButton button,
                 std::optional<int64_t> clickState) override;
  bool postScroll(int32_t wheel1, int32_t wheel2) override;
  std::optional<Point> cursorLocation() override;
  double doubleClickInterval() override;

 private:
  std::shared_ptr<MutterDisplays> displays_;
  std::mutex mutex_;
  std::optional<Point> last_;
  std::chrono::steady_clock::time_point lastMotion_{};
  XwaylandPointer xwayland_;
  WheelClicks verticalClicks_{kPixelsPerWheelClick, kMaxWheelClicksPerScroll};
  WheelClicks horizontalClicks_{kPixelsPerWheelClick, kMaxWheelClicksPerScroll};
};

}  // namespace tavelo::platform::gnome
