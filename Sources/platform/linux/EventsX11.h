#pragma once
// Synthetic input on the running X server through XTEST: the pointer is moved
// to the event's point (rounded down to the pixel, so a point just inside a
// monitor's right edge stays on it) and a press or release of the core button
// (1 left, 3 right) follows there. X clients count multi-clicks themselves
// from the press times, so the click state is not sent.
//
// Scrolling: X has no pixel scrolling for synthetic input, only wheel clicks
// (buttons 4 up, 5 down, 6 left, 7 right). Every `pixelsPerClick` pixels of a
// wheel make one click (a press and a release); the rest is kept per wheel and
// added to the next scroll, so slow scrolling still arrives and nothing is
// posted twice. At most `kMaxClicksPerScroll` clicks are posted for one call;
// a distance beyond that is dropped, not replayed later.
//
// The double-click interval: X11 has no server-wide setting (each toolkit has
// its own); the default is 0.4 s, the default of both GTK and Qt.
//
// Thread-safe: one mutex around the connection's use and the remainders.

#include <mutex>
#include <string>

#include "platform/Events.h"
#include "platform/common/WheelClicks.h"

struct xcb_connection_t;

namespace tavelo::platform::linux {

class X11Events final : public Events {
 public:
  static constexpr double kDefaultPixelsPerClick = kPixelsPerWheelClick;
  static constexpr int kMaxClicksPerScroll = kMaxWheelClicksPerScroll;

  // Connects to `displayName` (empty: $DISPLAY). Without a connection (or
  // without XTEST) every post returns false.
  explicit X11Events(const std::string& displayName = {}, double doubleClickInterval = 0.4,
                     double pixelsPerClick = kDefaultPixelsPerClick);
  ~X11Events() override;
  X11Events(const X11Events&) = delete;
  X11Events& operator=(const X11Events&) = delete;

  bool connected() const { return connection_ != nullptr; }

  bool postMouse(MouseEventType type, Point point, MouseButton button,
                 std::optional<int64_t> clickState) override;
  bool postScroll(int32_t wheel1, int32_t wheel2) override;
  std::optional<Point> cursorLocation() override;
  double doubleClickInterval() override { return doubleClickInterval_; }

 private:
  void moveTo(Point point);
  void fake(uint8_t type, uint8_t detail);

  std::mutex mutex_;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  double doubleClickInterval_;
  WheelClicks wheel1_;
  WheelClicks wheel2_;
};

}  // namespace tavelo::platform::linux
