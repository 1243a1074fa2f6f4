#pragma once
// Simulated events: records every event posted, in order, and answers the
// cursor position and the double-click interval as the test sets them. A
// posted mouse event moves the simulated cursor to its point, as on a real
// system. Thread-safe (one mutex).

#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "platform/Events.h"

namespace tavelo::platform::sim {

class SimEvents final : public Events {
 public:
  struct Mouse {
    MouseEventType type;
    Point point;
    MouseButton button;
    std::optional<int64_t> clickState;
  };
  struct Scroll {
    int32_t wheel1;
    int32_t wheel2;
  };
  using Event = std::variant<Mouse, Scroll>;

  // Script.
  void setCursor(std::optional<Point> location);  // empty: cannot be read
  void setDoubleClickInterval(double seconds);    // default 0.5
  void setPostFails(bool fails);                  // posts return false and record nothing

  // Inspection.
  std::vector<Event> events() const;
  std::vector<Mouse> mouseEvents() const;
  std::vector<Scroll> scrollEvents() const;
  void clear();

  bool postMouse(MouseEventType type, Point point, MouseButton button,
                 std::optional<int64_t> clickState) override;
  bool postScroll(int32_t wheel1, int32_t wheel2) override;
  std::optional<Point> cursorLocation() override;
  double doubleClickInterval() override;

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
  std::optional<Point> cursor_ = Point{};
  double doubleClickInterval_ = 0.5;
  bool postFails_ = false;
};

}  // namespace tavelo::platform::sim
