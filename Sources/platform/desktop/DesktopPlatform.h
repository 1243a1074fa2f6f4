#pragma once
// The real program's platform bundle on the desktop it runs on: the parts
// every Linux desktop shares (queues, clock, sockets, compression, adb's
// processes, links, the browser's port with the phone page) and the
// displays, capture, input and permissions of the backend that the choice
// picks from the session's facts (probed once, before the toolkit started).
// Logs the choice in one line and clears what a killed Tavelo left on that
// desktop. On a desktop that no backend serves the bundle still works: no
// monitor can be made, nothing is captured, no input is sent.
//
// This is the composition root of the platform layer: the one place, with
// the table in DesktopBackends.cpp, that knows every backend.

#include <memory>
#include <string>

#include "base/UserDefaults.h"
#include "platform/Platform.h"
#include "platform/desktop/DesktopBackend.h"

namespace tavelo::platform {

struct DesktopPlatformParts {
  DispatchQueuePtr mainQueue;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<Application> application;
  SessionFacts session = {};
  // The name Tavelo's virtual monitors have: what an earlier run left under
  // it is cleared.
  std::string monitorName = {};
};

struct DesktopPlatform {
  Platform platform;
  // Null on a desktop no backend serves.
  const DesktopBackend* backend = nullptr;
  // What the window and the tray say then; empty on a served desktop.
  std::string notice;
};

DesktopPlatform makeDesktopPlatform(DesktopPlatformParts parts);

}  // namespace tavelo::platform
