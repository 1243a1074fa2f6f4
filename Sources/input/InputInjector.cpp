/*
 * Converts touch fractions into absolute monitor positions and wheel steps, then posts them
 * through the platform's events object. Press, release and move share the held-button flags, so a
 * move becomes a drag according to what earlier messages left pressed. The last press is
 * remembered to number the next one, and scroll distance carries over between calls. State changes
 * and posting happen under one lock, while input and monitor checks come before it.
 */
#include "input/InputInjector.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/QueueCheck.h"

namespace tavelo {
namespace {

using platform::MouseButton;
using platform::MouseEventType;

// The upper limit keeps an edge touch inside the monitor: with x 1920 and width 1000, fraction 1
// gives 2919.9, not 2920, which is already outside.
double clampFraction(double v) {
  if (v <= 0) return 0;
  if (v > InputInjector::kMaxFraction) return InputInjector::kMaxFraction;
  return v;
}

// Takes the whole pixels out of `remainder`. A remainder beyond what a signed
// 32-bit wheel value can carry is first limited to that range.
int32_t takeWhole(double& remainder) {
  constexpr double lo = std::numeric_limits<int32_t>::min();
  constexpr double hi = std::numeric_limits<int32_t>::max();
  remainder = std::clamp(remainder, lo, hi);
  // Truncation goes toward zero, so both directions behave alike: 2.75 yields 2 and keeps 0.75,
  // -2.75 yields -2 and keeps -0.75.
  auto whole = static_cast<int32_t>(std::trunc(remainder));
  remainder -= whole;
  return whole;
}

}  // namespace

InputInjector::InputInjector(std::shared_ptr<platform::Events> events,
                             std::shared_ptr<platform::Displays> displays, const Clock& clock,
                             DispatchQueuePtr messageQueue)
    : events_(std::move(events)),
      displays_(std::move(displays)),
      clock_(clock),
      messageQueue_(std::move(messageQueue)) {}

void InputInjector::mouse(uint8_t op, uint8_t button, float nx, float ny) {
  if (messageQueue_) TAVELO_CHECK_ON(messageQueue_);
  // A NaN passes neither test of the clamp and would reach the event as is.
  if (std::isnan(nx) || std::isnan(ny)) return;
  // Read once, so the bounds and the units per point below concern the same monitor even if the id
  // changes meanwhile.
  uint32_t id = displayID.load();
  if (id == 0) return;
  platform::Rect r = displays_->bounds(id);
  if (!(r.width > 0)) return;
  platform::Point p{r.x + clampFraction(nx) * r.width, r.y + clampFraction(ny) * r.height};
  bool right = button == 1;

  std::lock_guard lock(mutex_);
  MouseEventType type;
  MouseButton which = right ? MouseButton::right : MouseButton::left;
  bool withClickState = false;
  if (op == 1) {
    double now = clock_.uptime();
    // Layout units become points: 20 units at 2 per point are 10 points, within the limit of 12.
    // The floor prevents division by zero.
    double distance = std::hypot(p.x - _lastDownPoint.x, p.y - _lastDownPoint.y) /
                      std::max(1e-9, displays_->unitsPerPoint(id));
    // Compared with the previous press, not the first of the series, so a third quick press counts
    // 3.
    if (now - _lastDownTime < events_->doubleClickInterval() && distance < kMultiClickDistance &&
        button == _lastDownButton) {
      _clickCount += 1;
    } else {
      _clickCount = 1;
    }
    _lastDownTime = now;
    _lastDownPoint = p;
    _lastDownButton = button;
    if (right) {
      _rightDown = true;
      type = MouseEventType::rightMouseDown;
    } else {
      _leftDown = true;
      type = MouseEventType::leftMouseDown;
    }
    withClickState = true;
  } else if (op == 2) {
    if (right) {
      _rightDown = false;
      type = MouseEventType::rightMouseUp;
    } else {
      _leftDown = false;
      type = MouseEventType::leftMouseUp;
    }
    // A release repeats the count of the latest press; moves and drags carry none.
    withClickState = true;
  } else {
    // With both buttons held, the left one decides the drag type.
    type = _leftDown    ? MouseEventType::leftMouseDragged
           : _rightDown ? MouseEventType::rightMouseDragged
                        : MouseEventType::mouseMoved;
  }
  events_->postMouse(type, p, which,
                     withClickState ? std::optional<int64_t>(_clickCount) : std::nullopt);
}

void InputInjector::scroll(float ndx, float ndy) {
  if (messageQueue_) TAVELO_CHECK_ON(messageQueue_);
  if (!std::isfinite(ndx) || !std::isfinite(ndy)) return;
  uint32_t id = displayID.load();
  if (id == 0) return;
  platform::Rect r = displays_->bounds(id);

  std::lock_guard lock(mutex_);
  _scrollRemX += r.width * static_cast<double>(ndx);
  _scrollRemY += r.height * static_cast<double>(ndy);
  // At height 1000, two scrolls of 0.0006 post nothing, then 1, leaving about 0.2.
  int32_t dx = takeWhole(_scrollRemX);
  int32_t dy = takeWhole(_scrollRemY);
  if (dx == 0 && dy == 0) return;
  events_->postScroll(dy, dx);
}

// Does not consult displayID, so held buttons are released even after the monitor is gone. A
// second call posts nothing.
void InputInjector::releaseAll() {
  std::lock_guard lock(mutex_);
  platform::Point at = events_->cursorLocation().value_or(platform::Point{});
  if (_leftDown) events_->postMouse(MouseEventType::leftMouseUp, at, MouseButton::left, {});
  if (_rightDown) events_->postMouse(MouseEventType::rightMouseUp, at, MouseButton::right, {});
  _leftDown = false;
  _rightDown = false;
}

bool InputInjector::leftDown() const {
  std::lock_guard lock(mutex_);
  return _leftDown;
}

bool InputInjector::rightDown() const {
  std::lock_guard lock(mutex_);
  return _rightDown;
}

int64_t InputInjector::clickCount() const {
  std::lock_guard lock(mutex_);
  return _clickCount;
}

double InputInjector::scrollRemX() const {
  std::lock_guard lock(mutex_);
  return _scrollRemX;
}

double InputInjector::scrollRemY() const {
  std::lock_guard lock(mutex_);
  return _scrollRemY;
}

}  // namespace tavelo
