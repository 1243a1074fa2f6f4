/*
 * Turns mouse and wheel events into virtual pointer requests over a Wayland connection opened on
 * first use. postMouse asks SwayDisplays which output lies under the point, gets that output's
 * pointer from pointerFor, then sends motion followed by any button change. Once the flush
 * succeeds it records the point and output, and postScroll depends on that record: a scroll before
 * any posted mouse event is refused. One mutex guards the connection, the pointer map and the
 * record, and the private helpers expect it to be held.
 */
#include "platform/wlroots/EventsSway.h"

#include <wayland-client.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/wlroots/DisplaysSway.h"
#include "platform/wlroots/WaylandGlobals.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace tavelo::platform::wlroots {
namespace {

// linux/input-event-codes.h
constexpr uint32_t kButtonLeft = 0x110;
constexpr uint32_t kButtonRight = 0x111;
// libinput's value of one wheel click, which compositors pass on.
constexpr double kAxisPerClick = 15.0;
// Absolute positions in hundredths of a point of the output.
constexpr double kSubPoints = 100.0;

// Milliseconds on the steady clock, cut to the protocol's 32 bits, so the value wraps after about
// 49.7 days.
uint32_t nowMs() {
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

}  // namespace

SwayEvents::SwayEvents(std::shared_ptr<SwayDisplays> displays, std::string waylandDisplay)
    : displays_(std::move(displays)), waylandDisplay_(std::move(waylandDisplay)) {}

SwayEvents::~SwayEvents() {
  std::lock_guard lock(mutex_);
  dropConnection();
}

void SwayEvents::dropConnection() {
  // Pointers go before globals_, because their proxies belong to its connection. The flush then
  // sends the queued destroy requests before the socket closes.
  for (auto& [name, pointer] : pointers_) zwlr_virtual_pointer_v1_destroy(pointer);
  pointers_.clear();
  if (globals_) wl_display_flush(globals_->display());
  globals_.reset();
}

// Needs a live globals_, which a non-null result from pointerFor guarantees. On failure the
// connection is dropped, so the next event starts with a new one.
bool SwayEvents::flush() {
  if (wl_display_flush(globals_->display()) >= 0 &&
      wl_display_get_error(globals_->display()) == 0) {
    return true;
  }
  dropConnection();
  return false;
}

zwlr_virtual_pointer_v1* SwayEvents::pointerFor(const std::string& output) {
  // A Wayland display error is permanent for its connection, so a failed one is replaced here
  // before anything more is queued on it.
  if (globals_ && wl_display_get_error(globals_->display()) != 0) dropConnection();
  if (!globals_) globals_ = WaylandGlobals::connect(waylandDisplay_);
  if (!globals_ || !globals_->pointers() || globals_->pointersVersion() < kVirtualPointerVersion) {
    return nullptr;
  }
  // A cached pointer avoids the round trips that globals_->output() makes to look up a name.
  auto it = pointers_.find(output);
  if (it != pointers_.end()) return it->second;
  wl_output* out = globals_->output(output);
  if (!out) return nullptr;
  auto* pointer = zwlr_virtual_pointer_manager_v1_create_virtual_pointer_with_output(
      globals_->pointers(), globals_->seat(), out);
  pointers_[output] = pointer;
  return pointer;
}

bool SwayEvents::postMouse(MouseEventType type, Point point, MouseButton, std::optional<int64_t>) {
  // SwayDisplays is asked before mutex_ is taken, so its own work does not hold up other callers
  // of this object.
  auto target = displays_->targetAt(point.x, point.y);
  if (!target || target->bounds.width <= 0 || target->bounds.height <= 0) return false;
  std::lock_guard lock(mutex_);
  auto* pointer = pointerFor(target->name);
  if (!pointer) return false;
  uint32_t t = nowMs();
  double x = std::clamp(point.x - target->bounds.x, 0.0, target->bounds.width);
  double y = std::clamp(point.y - target->bounds.y, 0.0, target->bounds.height);
  // The extent uses the same hundredths as the position. On an output 1170 points wide, a point
  // 100.25 from its left edge is sent as 10025 of 117000.
  zwlr_virtual_pointer_v1_motion_absolute(
      pointer, t, static_cast<uint32_t>(std::lround(x * kSubPoints)),
      static_cast<uint32_t>(std::lround(y * kSubPoints)),
      static_cast<uint32_t>(std::lround(target->bounds.width * kSubPoints)),
      static_cast<uint32_t>(std::lround(target->bounds.height * kSubPoints)));
  // The motion gets a frame of its own, so clients see the pointer arrive before the button
  // changes.
  zwlr_virtual_pointer_v1_frame(pointer);
  auto press = [&](uint32_t button, bool down) {
    zwlr_virtual_pointer_v1_button(
        pointer, t, button,
        down ? WL_POINTER_BUTTON_STATE_PRESSED : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(pointer);
  };
  switch (type) {
    case MouseEventType::leftMouseDown:
      press(kButtonLeft, true);
      break;
    case MouseEventType::rightMouseDown:
      press(kButtonRight, true);
      break;
    case MouseEventType::leftMouseUp:
      press(kButtonLeft, false);
      break;
    case MouseEventType::rightMouseUp:
      press(kButtonRight, false);
      break;
    case MouseEventType::mouseMoved:
    case MouseEventType::leftMouseDragged:
    case MouseEventType::rightMouseDragged:
      // A held button stays held in the compositor: a move is a drag.
      break;
  }
  if (!flush()) return false;
  // The point is stored as given, not clamped, and cursorLocation returns it. The output's name
  // tells postScroll which pointer to use.
  last_ = point;
  lastOutput_ = target->name;
  return true;
}

bool SwayEvents::postScroll(int32_t wheel1, int32_t wheel2) {
  std::lock_guard lock(mutex_);
  if (!last_ || lastOutput_.empty()) return false;
  // The pointer is fetched before the wheel remainders are touched, so a failure here does not use
  // up any scroll distance.
  auto* pointer = pointerFor(lastOutput_);
  if (!pointer) return false;
  // Positive wheel values move the content's top and left into view; on
  // Wayland that is a negative axis value.
  int down = verticalClicks_.take(-static_cast<double>(wheel1));
  // Converting to double before negating avoids integer overflow for the smallest int32_t.
  int right = horizontalClicks_.take(-static_cast<double>(wheel2));
  // Less than one whole click sends nothing yet still counts as success; the remainder waits in
  // the WheelClicks.
  if (down == 0 && right == 0) return true;
  uint32_t t = nowMs();
  zwlr_virtual_pointer_v1_axis_source(pointer, WL_POINTER_AXIS_SOURCE_WHEEL);
  if (down != 0) {
    // The axis value and the click count carry the same sign: two clicks down go out as 30.0 with
    // a discrete count of 2.
    zwlr_virtual_pointer_v1_axis_discrete(pointer, t, WL_POINTER_AXIS_VERTICAL_SCROLL,
                                          wl_fixed_from_double(down * kAxisPerClick), down);
  }
  if (right != 0) {
    zwlr_virtual_pointer_v1_axis_discrete(pointer, t, WL_POINTER_AXIS_HORIZONTAL_SCROLL,
                                          wl_fixed_from_double(right * kAxisPerClick), right);
  }
  zwlr_virtual_pointer_v1_frame(pointer);
  return flush();
}

std::optional<Point> SwayEvents::cursorLocation() {
  std::lock_guard lock(mutex_);
  return last_;
}

}  // namespace tavelo::platform::wlroots
