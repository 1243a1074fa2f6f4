#pragma once
// Which desktop backend serves this session, as a pure rule over what the
// session shows at start-up (probed once by DesktopPlatform):
//   - X11 when a reachable X server is the session's own (not Xwayland
//     under a Wayland session);
//   - GNOME when WAYLAND_DISPLAY is set and Mutter's ScreenCast and
//     RemoteDesktop services are on the session bus;
//   - on any other Wayland session, none: the desktop is not supported yet;
//   - with no desktop at all, X11 (whose creation then fails as it always
//     did, and the run command starts its own headless X server).

#include <string>

namespace tavelo::platform {

struct SessionFacts {
  bool x11Reachable = false;
  bool x11IsXwayland = false;
  bool waylandDisplay = false;
  bool mutterServices = false;
};

enum class DesktopBackend { x11, gnome, unsupported };

DesktopBackend chooseDesktopBackend(const SessionFacts& facts);

// The one log line that says which backend runs (or why none does).
std::string desktopBackendLogLine(DesktopBackend backend);

// What the window and the tray say on a desktop no backend serves; empty
// for a supported one.
std::string unsupportedDesktopNotice(DesktopBackend backend);

}  // namespace tavelo::platform
