#pragma once
// Which desktop of this session Tavelo can run on, looked at once before the
// toolkit starts (the toolkit would abort without one). Today: an X server
// that answers at $DISPLAY, or a Wayland session ($WAYLAND_DISPLAY) for the
// GNOME backend. The start-up choice of backend extends this one function.
// Any thread.

#include <string>

namespace tavelo::platform::linux {

enum class SessionDesktop { x11, wayland, none };

// `display` and `waylandDisplay` as the environment gives them (null or empty
// when unset). An X server counts only when a client can connect to it.
SessionDesktop findSessionDesktop(const char* display, const char* waylandDisplay);

// The one line (Indonesian, no line feed) that says why there is none.
std::string noDesktopMessage(const char* display);

}  // namespace tavelo::platform::linux
