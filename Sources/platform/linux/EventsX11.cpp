/*
 * Injects pointer motion, button presses and wheel clicks into an X server through the XTEST
 * extension, and reads the pointer position back. One connection is opened in the constructor and
 * shared by the public calls, which take the mutex so that the requests of one event stay
 * together. Requests are queued by the small helpers and sent by a flush at the end of a post.
 * Without a usable connection the object still exists, but posts return false and the position is
 * nullopt.
 */
#include "platform/linux/EventsX11.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tavelo::platform::linux {
namespace {

constexpr uint8_t kLeft = 1;
constexpr uint8_t kRight = 3;
// Core X has no scroll event: a wheel step is a press and release of one of these buttons.
constexpr uint8_t kWheelUp = 4, kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

// The protocol carries 16-bit coordinates, and converting an out-of-range or NaN double to an
// integer is undefined, hence the clamp and the finite check. Floor sends -0.5 to -1, where a
// plain cast would give 0.
int16_t toPixel(double v) {
  if (!std::isfinite(v)) return 0;
  double f = std::floor(v);
  return static_cast<int16_t>(std::clamp(f,
                                         static_cast<double>(std::numeric_limits<int16_t>::min()),
                                         static_cast<double>(std::numeric_limits<int16_t>::max())));
}

}  // namespace

X11Events::X11Events(const std::string& displayName, double doubleClickInterval,
                     double pixelsPerClick)
    : doubleClickInterval_(doubleClickInterval),
      wheel1_(pixelsPerClick, kMaxClicksPerScroll),
      wheel2_(pixelsPerClick, kMaxClicksPerScroll) {
  int screenNumber = 0;
  xcb_connection_t* c =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // This reply belongs to the connection's cache and must not be freed.
  const xcb_query_extension_reply_t* xtest =
      xcb_connection_has_error(c) == 0 ? xcb_get_extension_data(c, &xcb_test_id) : nullptr;
  if (xtest == nullptr || !xtest->present) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
  // Stored only once XTEST is known to be present, so a non-null connection_ means that faking
  // input is possible.
  connection_ = c;
}

X11Events::~X11Events() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

void X11Events::fake(uint8_t type, uint8_t detail) {
  xcb_test_fake_input(connection_, type, detail, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
}

void X11Events::moveTo(Point point) {
  // Detail 0 marks the coordinates as absolute, measured on root_.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, toPixel(point.x),
                      toPixel(point.y), 0);
}

bool X11Events::postMouse(MouseEventType type, Point point, MouseButton, std::optional<int64_t>) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return false;
  // The move goes first, so that a press or release lands at the given point and not where the
  // pointer was before.
  moveTo(point);
  switch (type) {
    case MouseEventType::leftMouseDown:
      fake(XCB_BUTTON_PRESS, kLeft);
      break;
    case MouseEventType::rightMouseDown:
      fake(XCB_BUTTON_PRESS, kRight);
      break;
    case MouseEventType::leftMouseUp:
      fake(XCB_BUTTON_RELEASE, kLeft);
      break;
    case MouseEventType::rightMouseUp:
      fake(XCB_BUTTON_RELEASE, kRight);
      break;
    case MouseEventType::mouseMoved:
    case MouseEventType::leftMouseDragged:
    case MouseEventType::rightMouseDragged:
      // The held button is the server's state already: a move is a drag,
      // whichever button the event names.
      break;
  }
  xcb_flush(connection_);
  // Reports the state of the connection only; no reply is awaited for the single requests.
  return xcb_connection_has_error(connection_) == 0;
}

bool X11Events::postScroll(int32_t wheel1, int32_t wheel2) {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return false;
  int vertical = wheel1_.take(wheel1);
  int horizontal = wheel2_.take(wheel2);
  // The sign picks the button and the magnitude the number of pairs: -2 vertically is two clicks
  // of button 5. For 0 a button is still chosen, but the loop sends nothing.
  auto click = [this](uint8_t b, int n) {
    for (int i = 0; i < n; ++i) {
      fake(XCB_BUTTON_PRESS, b);
      fake(XCB_BUTTON_RELEASE, b);
    }
  };
  click(vertical > 0 ? kWheelUp : kWheelDown, std::abs(vertical));
  click(horizontal > 0 ? kWheelLeft : kWheelRight, std::abs(horizontal));
  xcb_flush(connection_);
  return xcb_connection_has_error(connection_) == 0;
}

std::optional<Point> X11Events::cursorLocation() {
  std::lock_guard lock(mutex_);
  if (connection_ == nullptr) return std::nullopt;
  // Waits for a round trip. The server handles one connection's requests in order, so moves posted
  // earlier through this object are already counted.
  xcb_query_pointer_reply_t* r =
      xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr);
  if (r == nullptr) return std::nullopt;
  Point p{static_cast<double>(r->root_x), static_cast<double>(r->root_y)};
  std::free(r);
  return p;
}

}  // namespace tavelo::platform::linux
