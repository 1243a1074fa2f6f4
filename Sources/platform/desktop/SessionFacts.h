#pragma once
// What the session shows of its desktop, looked at once at start-up, before
// the toolkit starts (probeSession), and carried from there to the choice of
// backend: whether an X server answers and is the session's own, and whether
// a Wayland compositor is named and answers. What one backend alone needs to
// know of its compositor (Mutter's services on the bus, a sway at its socket)
// it asks in its own table line, only when the choice reaches it. Plain data.

#include <string>

namespace tavelo::platform {

struct SessionFacts {
  // The X display as the environment gave it; empty means $DISPLAY.
  std::string x11Display = {};
  bool x11Reachable = false;
  // Xwayland rather than an X server of the session's own.
  bool x11IsXwayland = false;
  // WAYLAND_DISPLAY is set.
  bool waylandDisplay = false;
  // ... and a compositor answers there.
  bool waylandAnswers = false;
};

// Looks at `display` and `waylandDisplay` (as the environment gives them,
// null or empty when unset); each counts only when a client can connect to
// it. Connects to each once and disconnects. Any thread.
SessionFacts probeSession(const char* display, const char* waylandDisplay);

}  // namespace tavelo::platform
