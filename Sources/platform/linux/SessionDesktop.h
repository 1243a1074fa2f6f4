#pragma once
// Which desktop of this session Tavelo can run on, decided before the
// toolkit starts (the toolkit would abort without one, with its own English
// words and a core dump) from the session's facts, probed once (see
// platform/desktop/SessionFacts.h): a Wayland compositor that answers at
// $WAYLAND_DISPLAY, else an X server that answers at $DISPLAY. Any thread.

#include <string>

namespace tavelo::platform::linux {

enum class SessionDesktop { x11, wayland, none };

// From whether a compositor answers at $WAYLAND_DISPLAY and an X server at
// $DISPLAY.
SessionDesktop findSessionDesktop(bool waylandAnswers, bool xAnswers);

// True when a Wayland compositor answers at `name` (null or empty: none).
// Connects once and disconnects.
bool waylandAnswers(const char* name);

// The one line (Indonesian, no line feed) that says why there is none.
std::string noDesktopMessage(const char* display, const char* waylandDisplay);

// The toolkit's platform for the session, given whether its Wayland plugin is
// installed and whether an X server answers beside (Xwayland): "wayland"
// (with "xcb" to fall back on where X answers) on Wayland, "xcb" on X11 or
// on a Wayland session whose plugin is missing but whose Xwayland answers.
// Empty where nothing can show a window: a Wayland session without the
// plugin and without X (see missingWaylandPluginMessage).
std::string qtPlatformFor(SessionDesktop desktop, bool waylandPlugin, bool xAnswers);

// The one line for a Wayland session that Qt cannot draw on.
std::string missingWaylandPluginMessage();

}  // namespace tavelo::platform::linux
