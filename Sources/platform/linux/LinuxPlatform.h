#pragma once
// What every Linux desktop shares of the platform: asio queues with a thread
// each ("tavelo.capture", "tavelo.net", "tavelo.adb", "tavelo.tasks"), the
// steady clock, TCP sockets, the browser's port, libavcodec compression,
// posix_spawn for adb, and the desktop's own programs for links; and the X11
// backend's jobs (capture, displays and input on the running X server). The
// main queue, the settings store and the application object come from the
// shell (Qt, or the headless runner), since they belong to its event loop;
// what the browser's port serves comes from the composition root.

#include <memory>
#include <string>

#include "base/UserDefaults.h"
#include "platform/Platform.h"
#include "platform/WebSite.h"

namespace tavelo::platform::linux {

struct LinuxPlatformParts {
  DispatchQueuePtr mainQueue;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<Application> application;
  // What the browser's port serves (the phone page).
  WebSite site;
};

// Everything but the desktop's own jobs (displays, capture, events,
// permissions), which a desktop backend fills.
Platform makeLinuxBase(LinuxPlatformParts parts);
// The X11 backend's jobs on `displayName` (empty: $DISPLAY).
void fillX11(Platform& platform, const std::string& displayName);

}  // namespace tavelo::platform::linux
