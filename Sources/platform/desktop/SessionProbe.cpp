#include "platform/desktop/SessionFacts.h"
#include "platform/linux/SessionDesktop.h"
#include "platform/linux/X11Session.h"

namespace tavelo::platform {

SessionFacts probeSession(const char* display, const char* waylandDisplay) {
  SessionFacts facts;
  facts.x11Display = display != nullptr ? display : "";
  facts.waylandDisplay = waylandDisplay != nullptr && *waylandDisplay != '\0';
  facts.waylandAnswers = facts.waylandDisplay && linux::waylandAnswers(waylandDisplay);
  // Empty would mean $DISPLAY to the probe: an unset one is no server.
  if (!facts.x11Display.empty()) {
    auto x11 = linux::probeX11Session(facts.x11Display);
    facts.x11Reachable = x11.reachable;
    facts.x11IsXwayland = x11.xwayland;
  }
  return facts;
}

}  // namespace tavelo::platform
