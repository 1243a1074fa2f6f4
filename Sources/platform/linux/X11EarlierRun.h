#pragma once
// What a killed Tavelo left on the X server, cleared at start-up before the
// controller can make a monitor of its own: its monitor's output, modes and
// monitor entry (see DisplaysX11Leftovers.h) and any mouse button it held
// (see X11HeldButtons.h). Each thing cleared is logged in one line. Call
// only while this Tavelo owns the display (X11DisplayOwner). Any thread.

#include <string>

namespace tavelo::platform::linux {

// `displayName` empty: $DISPLAY. `monitorName`: the name Tavelo's monitors have.
void clearEarlierRun(const std::string& displayName, const std::string& monitorName);

}  // namespace tavelo::platform::linux
