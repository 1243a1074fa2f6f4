#pragma once
// The GNOME backend's jobs in the platform bundle: virtual monitors,
// capture and input through Mutter on one session-bus connection that they
// share, and permissions (Mutter's own D-Bus services have no prompt: the
// session's programs may use them, so both grants hold).

#include "platform/Platform.h"

namespace tavelo::platform::gnome {

// True when Mutter's ScreenCast and RemoteDesktop services are on the
// session bus. Connects once and disconnects.
bool mutterServicesPresent();

void fillGnome(Platform& platform);

}  // namespace tavelo::platform::gnome
