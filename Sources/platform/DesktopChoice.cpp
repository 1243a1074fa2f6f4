/*
 * Picks the desktop backend from the probed facts and words the result for the log and the user,
 * keeping no state. The rules run in order and the first match wins.
 */
#include "platform/DesktopChoice.h"

namespace tavelo::platform {

DesktopBackend chooseDesktopBackend(const SessionFacts& f) {
  if (f.x11Reachable && !f.x11IsXwayland) return DesktopBackend::x11;
  // A reachable Xwayland falls through to here, so with waylandDisplay and mutterServices set the
  // answer is gnome, not x11.
  if (f.waylandDisplay && f.mutterServices) return DesktopBackend::gnome;
  if (f.waylandDisplay) return DesktopBackend::unsupported;
  return DesktopBackend::x11;
}

std::string desktopBackendLogLine(DesktopBackend backend) {
  switch (backend) {
    case DesktopBackend::x11:
      return "Tavelo: desktop X11 (RandR, MIT-SHM, XTest)";
    case DesktopBackend::gnome:
      return "Tavelo: desktop GNOME di Wayland (Mutter, PipeWire)";
    case DesktopBackend::unsupported:
      // Leaves the switch for the shared return below.
      break;
  }
  return "Tavelo: desktop Wayland ini belum didukung; yang didukung: X11 dan GNOME di Wayland";
}

std::string unsupportedDesktopNotice(DesktopBackend backend) {
  if (backend != DesktopBackend::unsupported) return {};
  return "Desktop ini belum didukung. Tavelo berjalan di X11 dan di GNOME (Wayland).";
}

}  // namespace tavelo::platform
