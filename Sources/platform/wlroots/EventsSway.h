#pragma once
// Synthetic input on wlroots compositors through zwlr_virtual_pointer_v1:
// one virtual pointer per output of ours, made with
// create_virtual_pointer_with_output so that its absolute motion (0..extent)
// covers exactly that output, whatever its place, scale or transform. A
// mouse event moves it to the point's place on the output under the point
// and presses or releases the left or right button there (evdev BTN_LEFT,
// BTN_RIGHT); clients count multi-clicks themselves, so the click state is
// not sent. Points outside this backend's outputs are refused.
//
// Scrolling goes out as wheel clicks (axis source wheel, axis_discrete), one
// per kPixelsPerWheelClick points with the rest kept, as on X11, each click
// worth 15 units of the axis (libinput's wheel step), so that Wayland clients
// and X11 clients of Xwayland both scroll by lines.
//
// The seat has no pointer until the first virtual pointer exists (and sway
// draws no cursor before): the first event makes it. The cursor's location
// is the last point posted. The double-click interval is 0.4 s: sway has no
// setting of its own; its clients use theirs.
//
// Thread-safe: one mutex around the Wayland connection, which is made on
// first use and made again when it broke.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Events.h"
#include "platform/common/WheelClicks.h"

struct zwlr_virtual_pointer_v1;

namespace tavelo::platform::wlroots {

class SwayDisplays;
class WaylandGlobals;

class SwayEvents final : public Events {
 public:
  // `waylandDisplay` empty: the session's (WAYLAND_DISPLAY).
  explicit SwayEvents(std::shared_ptr<SwayDisplays> displays, std::string waylandDisplay = {});
  ~SwayEvents() override;

  bool postMouse(MouseEventType type, Point point, MouseButton button,
                 std::optional<int64_t> clickState) override;
  bool postScroll(int32_t wheel1, int32_t wheel2) override;
  std::optional<Point> cursorLocation() override;
  double doubleClickInterval() override { return 0.4; }

 private:
  // The pointer bound to `output`, made when there is none; under mutex_.
  zwlr_virtual_pointer_v1* pointerFor(const std::string& output);
  void dropConnection();
  bool flush();

  std::shared_ptr<SwayDisplays> displays_;
  std::string waylandDisplay_;
  std::mutex mutex_;
  std::unique_ptr<WaylandGlobals> globals_;
  std::map<std::string, zwlr_virtual_pointer_v1*> pointers_;
  std::optional<Point> last_;
  std::string lastOutput_;
  WheelClicks verticalClicks_{kPixelsPerWheelClick, kMaxWheelClicksPerScroll};
  WheelClicks horizontalClicks_{kPixelsPerWheelClick, kMaxWheelClicksPerScroll};
};

}  // namespace tavelo::platform::wlroots
