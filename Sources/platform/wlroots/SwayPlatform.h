#pragma once
// The wlroots backend's jobs in the platform bundle, on sway: virtual
// monitors through sway's IPC (SWAYSOCK), capture and input through wlroots'
// Wayland protocols on the session's compositor (WAYLAND_DISPLAY), and
// permissions: wlroots grants screencopy and virtual pointers to every client
// of the session, so both hold and there is no page to open.

#include "platform/Platform.h"

namespace tavelo::platform::wlroots {

// True when SWAYSOCK names a sway that answers and the session's compositor
// offers the wlroots globals this backend needs.
bool swaySessionPresent();

void fillSway(Platform& platform);

}  // namespace tavelo::platform::wlroots
