#pragma once
// What a Wayland client (wev) saw, as the input contract reads it: buttons
// and axis events take the place of the pointer's last enter or motion
// (a Wayland pointer's button carries no place of its own).

#include <string>
#include <vector>

#include "InputContract.h"
#include "support/WevEvents.h"

namespace tavelo::testing {

inline std::vector<SeenEvent> seenByWev(const std::string& transcript) {
  constexpr int kLeft = 0x110, kRight = 0x111;  // BTN_LEFT, BTN_RIGHT
  std::vector<SeenEvent> out;
  double x = -1, y = -1;
  bool leftHeld = false;
  for (const auto& e : parseWev(transcript)) {
    SeenEvent s;
    if (e.kind == "enter" || e.kind == "motion") {
      x = e.x;
      y = e.y;
      s.kind = SeenEvent::Kind::motion;
      s.leftHeld = leftHeld;
    } else if (e.kind == "leave") {
      x = y = -1;
      continue;
    } else if (e.kind == "button") {
      s.kind = e.pressed ? SeenEvent::Kind::press : SeenEvent::Kind::release;
      s.button = e.button == kLeft ? 1 : e.button == kRight ? 3 : 0;
      if (e.button == kLeft) leftHeld = e.pressed;
    } else if (e.kind == "axis") {
      s.kind = SeenEvent::Kind::scroll;
      const int way = e.value < 0 ? -1 : e.value > 0 ? 1 : 0;
      (e.axis == 0 ? s.vertical : s.horizontal) = way;
    } else {
      continue;
    }
    s.x = x;
    s.y = y;
    out.push_back(s);
  }
  return out;
}

}  // namespace tavelo::testing
