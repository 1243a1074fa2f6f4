// The one table of desktop backends, in the order the choice tries them.
// A new backend adds its line here (and its header's include):
//   - X11 first, when a reachable X server is the session's own (not
//     Xwayland under a Wayland session), so that it wins over a stray
//     WAYLAND_DISPLAY; and with no desktop at all;
//   - GNOME when WAYLAND_DISPLAY is set and Mutter's ScreenCast and
//     RemoteDesktop services are on the session bus;
//   - sway when WAYLAND_DISPLAY is set, SWAYSOCK names a sway that answers
//     and the compositor offers screencopy and virtual pointers;
//   - on any other Wayland session, none.
#include "platform/desktop/DesktopBackend.h"
#include "platform/gnome/GnomePlatform.h"
#include "platform/linux/LinuxPlatform.h"
#include "platform/linux/X11EarlierRun.h"
#include "platform/wlroots/SwayPlatform.h"

namespace tavelo::platform {
namespace {

// The session's own X server; and with no desktop at all, X11 too (its
// creation then fails as it always did, and the run command starts its own
// headless X server).
bool ownX11OrNoDesktop(const SessionFacts& f) {
  return (f.x11Reachable && !f.x11IsXwayland) || !f.waylandDisplay;
}

void fillX11(Platform& p, const SessionFacts& f) { linux::fillX11(p, f.x11Display); }

void clearX11(const SessionFacts& f, const std::string& monitorName) {
  linux::clearEarlierRun(f.x11Display, monitorName);
}

// Each line: its name in the supported list, its name in the notice, whether
// the session fits, its compositor's answer, its fill, what it clears of a
// killed run, its log line (see DesktopBackend.h).
const DesktopBackend kBackends[] = {
    {"X11", "X11", ownX11OrNoDesktop, nullptr, fillX11, clearX11,
     "Tavelo: desktop X11 (RandR, MIT-SHM, XTest)"},
    {"GNOME", "GNOME (Wayland)", onWayland, gnome::mutterServicesPresent,
     withoutFacts<gnome::fillGnome>, nullptr,
     "Tavelo: desktop GNOME di Wayland (Mutter, PipeWire)"},
    {"sway", "sway", onWayland, wlroots::swaySessionPresent, withoutFacts<wlroots::fillSway>,
     nullptr, "Tavelo: desktop sway di Wayland (IPC sway, screencopy dan pointer virtual wlroots)"},
};

}  // namespace

DesktopBackends desktopBackends() { return kBackends; }

}  // namespace tavelo::platform
