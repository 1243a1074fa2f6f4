#pragma once
// What a desktop backend is to the start-up choice: one line of the table in
// DesktopBackends.cpp. The choice walks the table in order and takes the
// first line that recognises the session; no line is the desktop that no
// backend serves yet. A backend is its folder under Sources/platform/ (with
// its backend.cmake) plus its line; nothing shared names it.

#include <span>
#include <string>

#include "platform/desktop/SessionFacts.h"

namespace tavelo::platform {

struct Platform;

struct DesktopBackend {
  // The desktop's name where the lines list what is supported ("GNOME"),
  // and in the window's notice ("GNOME (Wayland)").
  const char* name = "";
  const char* noticeName = "";
  // Whether the session can be this backend's, from the facts probed once.
  bool (*sessionFits)(const SessionFacts& facts) = nullptr;
  // The backend's own look at its compositor, made only when the session
  // fits and no earlier line took it (it may connect somewhere); null when
  // there is nothing more to ask.
  bool (*compositorAnswers)() = nullptr;
  // Fills the platform bundle's displays, capture, events and permissions.
  void (*fill)(Platform& platform, const SessionFacts& facts) = nullptr;
  // What a killed Tavelo left on this desktop, cleared before the controller
  // can make a monitor; `monitorName` is the name Tavelo's monitors have.
  // Null when nothing stays behind.
  void (*clearEarlierRun)(const SessionFacts& facts, const std::string& monitorName) = nullptr;
  // The one log line that says this backend runs.
  const char* logLine = "";
};

using DesktopBackends = std::span<const DesktopBackend>;

// Every backend this program has, in the order the choice tries them.
DesktopBackends desktopBackends();

// For a line whose fill needs nothing of the facts.
template <void (*Fill)(Platform&)>
void withoutFacts(Platform& platform, const SessionFacts&) {
  Fill(platform);
}

// For a line's sessionFits: a Wayland compositor is named.
inline bool onWayland(const SessionFacts& facts) { return facts.waylandDisplay; }

}  // namespace tavelo::platform
