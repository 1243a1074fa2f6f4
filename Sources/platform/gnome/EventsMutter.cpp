#include "platform/gnome/EventsMutter.h"

#include <gio/gio.h>

#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/MutterSession.h"

namespace tavelo::platform::gnome {
namespace {

// linux/input-event-codes.h
constexpr int32_t kButtonLeft = 0x110;
constexpr int32_t kButtonRight = 0x111;
constexpr double kDefaultDoubleClick = 0.4;
// How long a scroll right after a motion waits for the motion to reach
// Xwayland (seen in 5 to 7 ms on a quiet machine). The wait holds up the
// phone's other messages, and beside an X window it is always waited out,
// so it is short: a motion later than this under load makes the first
// scroll there smooth, a few clicks too many, and the next ones right.
constexpr auto kMotionReachesXwayland = std::chrono::milliseconds(50);

}  // namespace

MutterEvents::MutterEvents(std::shared_ptr<MutterDisplays> displays, std::string xDisplay)
    : displays_(std::move(displays)), xwayland_(std::move(xDisplay)) {}

bool MutterEvents::postMouse(MouseEventType type, Point point, MouseButton,
                             std::optional<int64_t>) {
  auto target = displays_->targetAt(point);
  if (!target || target->bounds.width <= 0 || target->bounds.height <= 0) return false;
  std::lock_guard lock(mutex_);
  // Mutter adds a virtual stream's position to its monitor's place in the
  // layout as it is: the units are the layout's, not the stream's pixels
  // (they differ on a monitor of scale 2 in the logical layout).
  target->session->pointerMotion(point.x - target->bounds.x, point.y - target->bounds.y);
  switch (type) {
    case MouseEventType::leftMouseDown:
      target->session->pointerButton(kButtonLeft, true);
      break;
    case MouseEventType::rightMouseDown:
      target->session->pointerButton(kButtonRight, true);
      break;
    case MouseEventType::leftMouseUp:
      target->session->pointerButton(kButtonLeft, false);
      break;
    case MouseEventType::rightMouseUp:
      target->session->pointerButton(kButtonRight, false);
      break;
    case MouseEventType::mouseMoved:
    case MouseEventType::leftMouseDragged:
    case MouseEventType::rightMouseDragged:
      // A held button stays held in the compositor: a move is a drag.
      break;
  }
  if (last_ != point) lastMotion_ = std::chrono::steady_clock::now();
  last_ = point;
  return true;
}

bool MutterEvents::postScroll(int32_t wheel1, int32_t wheel2) {
  std::lock_guard lock(mutex_);
  if (!last_) return false;
  // The scale the monitor has now: the layout last seen may trail a scale
  // Mutter took back or was given again a moment ago.
  auto target = displays_->liveTargetAt(*last_);
  if (!target) return false;
  // Positive wheel values move the content's top and left into view; on
  // Wayland that is a negative axis value. The distances are the layout's;
  // a client takes axis values in its own points, which on a monitor of
  // scale 2 in the physical layout are two of the layout's units.
  double perPoint = target->unitsPerPoint();
  if (!(perPoint > 0)) perPoint = 1;
  double dx = -static_cast<double>(wheel2) / perPoint;
  double dy = -static_cast<double>(wheel1) / perPoint;
  if (xwayland_.overWindow(*last_, lastMotion_ + kMotionReachesXwayland)) {
    int down = verticalClicks_.take(dy);
    int right = horizontalClicks_.take(dx);
    if (down != 0) target->session->pointerAxisDiscrete(0, down);
    if (right != 0) target->session->pointerAxisDiscrete(1, right);
    return true;
  }
  target->session->pointerAxis(dx, dy);
  return true;
}

std::optional<Point> MutterEvents::cursorLocation() {
  std::lock_guard lock(mutex_);
  return last_;
}

double MutterEvents::doubleClickInterval() {
  GSettingsSchemaSource* source = g_settings_schema_source_get_default();
  GSettingsSchema* schema =
      source ? g_settings_schema_source_lookup(source, "org.gnome.desktop.peripherals.mouse", TRUE)
             : nullptr;
  if (schema == nullptr) return kDefaultDoubleClick;
  double interval = kDefaultDoubleClick;
  if (g_settings_schema_has_key(schema, "double-click")) {
    GSettings* settings = g_settings_new_full(schema, nullptr, nullptr);
    int ms = g_settings_get_int(settings, "double-click");
    if (ms > 0) interval = ms / 1000.0;
    g_object_unref(settings);
  }
  g_settings_schema_unref(schema);
  return interval;
}

}  // namespace tavelo::platform::gnome
