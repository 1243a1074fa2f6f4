#pragma once
// Mouse buttons a killed Tavelo left pressed: XTEST presses stay down on the X
// server until released, through the next start and the next phone. Call
// only while this Tavelo owns the display (see X11DisplayOwner.h), so that a
// live Tavelo's drag is never cut short. Any thread; one connection of its
// own for the call.

#include <string>
#include <vector>

namespace tavelo::platform::linux {

// Releases every core pointer button (1 to 5) that is down on `displayName`
// (empty: $DISPLAY) and returns their numbers; none where the server cannot
// be reached or has no XTEST.
std::vector<int> releaseHeldButtons(const std::string& displayName);

}  // namespace tavelo::platform::linux
