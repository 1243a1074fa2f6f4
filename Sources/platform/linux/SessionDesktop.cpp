/*
 * Picks the session's desktop and the Qt platform to match, and words the messages for when there
 * is none. Only waylandAnswers() touches the system; the rest works from the answers passed in, so
 * the same facts give the same choice.
 */
#include "platform/linux/SessionDesktop.h"

#include <wayland-client.h>

namespace tavelo::platform::linux {

namespace {

bool set(const char* value) { return value != nullptr && *value != '\0'; }

}  // namespace

// The check on the name comes first because wl_display_connect(nullptr) would fall back to a
// default socket.
bool waylandAnswers(const char* name) {
  if (!set(name)) return false;
  wl_display* display = wl_display_connect(name);
  if (display == nullptr) return false;
  // A socket that accepts but whose compositor does not speak is no desktop.
  const bool answers = wl_display_roundtrip(display) >= 0;
  wl_display_disconnect(display);
  return answers;
}

// Wayland wins when both answer, since a Wayland session often has an X server too, through
// Xwayland.
SessionDesktop findSessionDesktop(bool waylandAnswers, bool xAnswers) {
  if (waylandAnswers) return SessionDesktop::wayland;
  if (xAnswers) return SessionDesktop::x11;
  return SessionDesktop::none;
}

// Both variables may be null: set() is tested before either becomes a std::string.
std::string noDesktopMessage(const char* display, const char* waylandDisplay) {
  std::string wayland =
      set(waylandDisplay)
          ? "sesi Wayland di WAYLAND_DISPLAY=" + std::string(waylandDisplay) + " tidak menjawab"
          : std::string("tidak ada sesi Wayland");
  std::string x = set(display) ? "server X di DISPLAY=" + std::string(display) + " tidak menjawab"
                               : std::string("DISPLAY tidak diisi");
  return "Tavelo tidak menemukan desktop untuk dipakai: " + x + " dan " + wayland +
         ". Jalankan Tavelo dari dalam sesi desktop.";
}

// On Wayland with the plugin and X the result is "wayland;xcb", which Qt tries in order; without
// the plugin it is "xcb", and without X as well it is empty.
std::string qtPlatformFor(SessionDesktop desktop, bool waylandPlugin, bool xAnswers) {
  switch (desktop) {
    case SessionDesktop::wayland:
      if (waylandPlugin) return xAnswers ? "wayland;xcb" : "wayland";
      return xAnswers ? "xcb" : "";
    case SessionDesktop::x11:
      return "xcb";
    case SessionDesktop::none:
      return "";
  }
  return "";
}

std::string missingWaylandPluginMessage() {
  return "Tavelo tidak bisa membuka jendela di sesi Wayland ini: dukungan Wayland untuk Qt belum "
         "terpasang (sudo apt install qt6-wayland).";
}

}  // namespace tavelo::platform::linux
