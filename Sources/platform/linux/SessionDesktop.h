#pragma once
// Which desktop of this session Tavelo can run on, looked at once before the
// toolkit starts (the toolkit would abort without one, with its own English
// words and a core dump): a Wayland compositor that answers at
// $WAYLAND_DISPLAY, else an X server that answers at $DISPLAY. The start-up
// choice of backend extends this one function. Any thread.

#include <string>

namespace tavelo::platform::linux {

enum class SessionDesktop { x11, wayland, none };

// `display` and `waylandDisplay` as the environment gives them (null or empty
// when unset). Each counts only when a client can connect to it.
SessionDesktop findSessionDesktop(const char* display, const char* waylandDisplay);

// The one line (Indonesian, no line feed) that says why there is none.
std::string noDesktopMessage(const char* display, const char* waylandDisplay);

// The toolkit's platform for the session, given whether its Wayland plugin is
// installed and whether an X server answers beside (Xwayland): "wayland"
// (with "xcb" to fall back on where X answers) on Wayland, "xcb" on X11 or
// on a Wayland session whose plugin is missing but whose Xwayland answers.
// Empty where nothing can show a window: a Wayland session without the
// plugin and without X (see missingWaylandPluginMessage).
std::string qtPlatformFor(SessionDesktop desktop, bool waylandPlugin, bool xAnswers);

// True when an X server answers at `display`.
bool xServerAnswers(const char* display);

// The one line for a Wayland session that Qt cannot draw on.
std::string missingWaylandPluginMessage();

}  // namespace tavelo::platform::linux
