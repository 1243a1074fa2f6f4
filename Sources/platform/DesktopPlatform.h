#pragma once
// The real program's platform bundle on the desktop it runs on: the parts
// every Linux desktop shares (queues, clock, sockets, compression, adb's
// processes, links) and the displays, capture, input and permissions of the
// backend that DesktopChoice picks from this session. Probes the session
// once and logs the choice in one line. On a desktop that no backend serves
// the bundle still works: no monitor can be made, nothing is captured, no
// input is sent.

#include "platform/DesktopChoice.h"
#include "platform/linux/LinuxPlatform.h"

namespace tavelo::platform {

struct DesktopPlatform {
  Platform platform;
  DesktopBackend backend = DesktopBackend::x11;
};

DesktopPlatform makeDesktopPlatform(linux::LinuxPlatformParts parts);

}  // namespace tavelo::platform
