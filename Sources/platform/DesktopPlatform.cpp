/*
 * Builds the platform bundle in one pass: probe the session, choose a backend, make the shared
 * Linux base, then let the chosen backend fill in the rest.
 */
#include "platform/DesktopPlatform.h"

#include <cstdlib>

#include "base/Log.h"
#include "platform/gnome/GnomePlatform.h"
#include "platform/linux/X11Session.h"

namespace tavelo::platform {

DesktopPlatform makeDesktopPlatform(linux::LinuxPlatformParts parts) {
  SessionFacts facts;
  auto x11 = linux::probeX11Session(parts.displayName);
  facts.x11Reachable = x11.reachable;
  facts.x11IsXwayland = x11.xwayland;
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  // A variable that is set but empty counts as no Wayland display.
  facts.waylandDisplay = wayland != nullptr && *wayland != '\0';
  // Mutter is asked only when the answer can matter. This mirrors the first rule of
  // chooseDesktopBackend, so the two must change together.
  if (facts.waylandDisplay && !(facts.x11Reachable && !facts.x11IsXwayland)) {
    facts.mutterServices = gnome::mutterServicesPresent();
  }
  DesktopPlatform out;
  out.backend = chooseDesktopBackend(facts);
  // Copied before parts is moved away below, because fillX11 still needs the name.
  std::string display = parts.displayName;
  out.platform = linux::makeLinuxBase(std::move(parts));
  // One line per backend: the one that serves this session fills its jobs.
  switch (out.backend) {
    case DesktopBackend::x11:
      linux::fillX11(out.platform, display);
      break;
    case DesktopBackend::gnome:
      gnome::fillGnome(out.platform);
      break;
    case DesktopBackend::unsupported:
      gnome::fillUnserved(out.platform);
      break;
  }
  NSLog(desktopBackendLogLine(out.backend));
  return out;
}

}  // namespace tavelo::platform
