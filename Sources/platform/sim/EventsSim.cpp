/*
 * Appends posted events to one list under a mutex and answers queries from plain fields the test
 * sets. Mouse and scroll events share the list, so events() keeps their order relative to each
 * other, which the two filtered views lose.
 */
#include "platform/sim/EventsSim.h"

namespace tavelo::platform::sim {

void SimEvents::setCursor(std::optional<Point> location) {
  std::lock_guard lock(mutex_);
  cursor_ = location;
}

void SimEvents::setDoubleClickInterval(double seconds) {
  std::lock_guard lock(mutex_);
  doubleClickInterval_ = seconds;
}

void SimEvents::setPostFails(bool fails) {
  std::lock_guard lock(mutex_);
  postFails_ = fails;
}

std::vector<SimEvents::Event> SimEvents::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<SimEvents::Mouse> SimEvents::mouseEvents() const {
  std::lock_guard lock(mutex_);
  std::vector<Mouse> out;
  for (const auto& e : events_) {
    if (auto* m = std::get_if<Mouse>(&e)) out.push_back(*m);
  }
  return out;
}

std::vector<SimEvents::Scroll> SimEvents::scrollEvents() const {
  std::lock_guard lock(mutex_);
  std::vector<Scroll> out;
  for (const auto& e : events_) {
    if (auto* s = std::get_if<Scroll>(&e)) out.push_back(*s);
  }
  return out;
}

// Forgets the events only; the cursor, the interval and the failure switch stay as set.
void SimEvents::clear() {
  std::lock_guard lock(mutex_);
  events_.clear();
}

bool SimEvents::postMouse(MouseEventType type, Point point, MouseButton button,
                          std::optional<int64_t> clickState) {
  std::lock_guard lock(mutex_);
  // Checked first, so a failed post does not move the cursor either.
  if (postFails_) return false;
  events_.push_back(Mouse{type, point, button, clickState});
  // A cursor set as unreadable stays so: posting does not give it a position.
  if (cursor_) cursor_ = point;
  return true;
}

bool SimEvents::postScroll(int32_t wheel1, int32_t wheel2) {
  std::lock_guard lock(mutex_);
  if (postFails_) return false;
  events_.push_back(Scroll{wheel1, wheel2});
  return true;
}

std::optional<Point> SimEvents::cursorLocation() {
  std::lock_guard lock(mutex_);
  return cursor_;
}

double SimEvents::doubleClickInterval() {
  std::lock_guard lock(mutex_);
  return doubleClickInterval_;
}

}  // namespace tavelo::platform::sim
