#pragma once
// Whether this session has an X server of its own: one that accepts us and
// is not Xwayland (whose screen cannot grow, and whose monitors belong to a
// Wayland compositor). Xwayland from 23.1 says so with its XWAYLAND
// extension; before that (Debian 12 has 22.1) only the names of its RandR
// outputs, "XWAYLAND0", "XWAYLAND1", ..., tell it apart from Xorg.

#include <string>
#include <vector>

namespace tavelo::platform::linux {

struct X11Session {
  bool reachable = false;
  bool xwayland = false;
};

// `displayName` empty: $DISPLAY. Connects once and disconnects.
X11Session probeX11Session(const std::string& displayName);

// The rule over what the server showed: its extension, or an output of
// Xwayland's naming.
bool looksLikeXwayland(bool hasXwaylandExtension, const std::vector<std::string>& outputNames);

}  // namespace tavelo::platform::linux
