#pragma once
// What marks the desktop as this Tavelo's: the X display and the GNOME
// session (its session bus), each where there is one. Both are claimed
// whichever backend serves the session, so that two accounts' Tavelos never
// share either. Main thread, at start-up; the owner lives as long as the
// program.

#include <memory>
#include <string>

#include "platform/gnome/SessionOwner.h"
#include "platform/linux/X11DisplayOwner.h"

namespace tavelo::platform {

struct DesktopOwner {
  std::unique_ptr<linux::X11DisplayOwner> display;
  std::unique_ptr<gnome::SessionOwner> session;
};

// Marks the X display (empty: $DISPLAY) and the session as this Tavelo's for
// the life of the returned object. Null when a live Tavelo owns either
// already, with `refusal` set to the one line to say before ending with 1;
// nothing is touched then.
std::unique_ptr<DesktopOwner> claimDesktop(const std::string& displayName, std::string& refusal);

}  // namespace tavelo::platform
