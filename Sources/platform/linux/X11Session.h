#pragma once
// Whether this session has an X server of its own: one that accepts us and
// is not Xwayland (whose screen cannot grow, and whose monitors belong to a
// Wayland compositor). Xwayland is told by its XWAYLAND extension.

#include <string>

namespace tavelo::platform::linux {

struct X11Session {
  bool reachable = false;
  bool xwayland = false;
};

// `displayName` empty: $DISPLAY. Connects once and disconnects.
X11Session probeX11Session(const std::string& displayName);

}  // namespace tavelo::platform::linux
