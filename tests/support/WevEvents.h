#pragma once
// What wev (a Wayland client that prints every event it gets) printed of its
// pointer, parsed: the tests' witness of what reached a client of the
// compositor.

#include <string>
#include <vector>

namespace tavelo::testing {

// One wl_pointer event as wev prints it.
struct PointerEvent {
  std::string kind;  // enter, motion, button, axis, axis_source, axis_discrete, ...
  double x = 0, y = 0;
  int button = 0;
  bool pressed = false;
  int axis = -1;  // 0 vertical, 1 horizontal
  double value = 0;
  int discrete = 0;
  std::string source;
};

std::vector<PointerEvent> parseWev(const std::string& text);

}  // namespace tavelo::testing
