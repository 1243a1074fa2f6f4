#pragma once
// The whole platform on a Linux desktop: asio queues with a thread each
// ("tavelo.capture", "tavelo.net", "tavelo.adb", "tavelo.tasks"), the steady
// clock, TCP sockets, X11 capture, displays and input on the running X
// server, libavcodec compression, posix_spawn for adb, and the desktop's own
// programs for links. The main queue, the settings store and the application
// object come from the shell (Qt, or the headless runner), since they belong
// to its event loop.

#include <memory>
#include <string>

#include "base/UserDefaults.h"
#include "platform/Platform.h"

namespace tavelo::platform::linux {

struct LinuxPlatformParts {
  DispatchQueuePtr mainQueue;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<Application> application;
  // The X display to use; empty means $DISPLAY.
  std::string displayName;
};

// Everything but the desktop's own jobs (displays, capture, events,
// permissions), which a desktop backend fills.
Platform makeLinuxBase(LinuxPlatformParts parts);
// The X11 backend's jobs on `displayName` (empty: $DISPLAY).
void fillX11(Platform& platform, const std::string& displayName);
// Both, on X11.
Platform makeLinuxPlatform(LinuxPlatformParts parts);

}  // namespace tavelo::platform::linux
