#pragma once
// The displays of an X screen as capture lists them: every RandR monitor
// (one entry per output it shows, under the output's id; a monitor without an
// output under its name atom with the top bit set, as the virtual-monitor
// fallback names it), then every output that a CRTC drives and no monitor
// listed. Without RandR, or with nothing switched on, the whole screen is
// display 0.

#include <xcb/xcb.h>

#include <vector>

#include "platform/Capture.h"

namespace tavelo::platform::linux {

inline constexpr uint32_t kOutputlessMonitorBit = 0x80000000u;

std::vector<CaptureDisplay> listX11Displays(xcb_connection_t* connection, xcb_screen_t* screen);

}  // namespace tavelo::platform::linux
