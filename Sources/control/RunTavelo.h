#pragma once
// The production wiring: the desktop's platform bundle (see
// platform/desktop/DesktopPlatform.h) and the controller built on it. The Qt
// entry point makes its main queue, settings store and application object,
// probes the session and calls makeTavelo; runTavelo is the same program
// without Qt (a main queue on the calling thread, settings in memory, no
// window), which runs until it is terminated or gets SIGINT or SIGTERM.

#include <memory>
#include <string>

#include "base/DispatchQueue.h"
#include "base/UserDefaults.h"
#include "control/AppController.h"
#include "platform/Application.h"
#include "platform/desktop/DesktopOwner.h"
#include "platform/desktop/SessionFacts.h"

namespace tavelo {

struct TaveloParts {
  DispatchQueuePtr mainQueue;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<platform::Application> application;
  // What the session showed of its desktop at start-up (probeSession).
  platform::SessionFacts session = {};
  // When set, receives what the window and the tray say on a desktop no
  // backend serves (empty on a served one).
  std::string* desktopNotice = nullptr;
};

// The controller on the desktop's platform, made the application's delegate.
// The caller keeps it for the life of the process; the application calls
// applicationDidFinishLaunching when its loop runs. Call it only after
// platform::claimDesktop() succeeded: it clears what a killed Tavelo left on
// the desktop.
std::shared_ptr<AppController> makeTavelo(TaveloParts parts);

// Runs the whole system headless on the calling thread. Returns 0 when it
// ends, 1 when another Tavelo owns the display.
int runTavelo();

}  // namespace tavelo
