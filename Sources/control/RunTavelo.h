#pragma once
// The production wiring: the Linux platform bundle and the controller built
// on it. The Qt entry point makes its main queue, settings store and
// application object and calls makeTavelo; runTavelo is the same program
// without Qt (a main queue on the calling thread, settings in memory, no
// window), which runs until it is terminated or gets SIGINT or SIGTERM.

#include <memory>
#include <string>

#include "base/DispatchQueue.h"
#include "base/UserDefaults.h"
#include "control/AppController.h"
#include "platform/Application.h"
#include "platform/DesktopChoice.h"
#include "platform/gnome/SessionOwner.h"
#include "platform/linux/X11DisplayOwner.h"

namespace tavelo {

struct TaveloParts {
  DispatchQueuePtr mainQueue;
  std::unique_ptr<SettingsStore> settings;
  std::shared_ptr<platform::Application> application;
  // The X display; empty means $DISPLAY.
  std::string displayName;
  // When set, receives the backend chosen for this session.
  platform::DesktopBackend* chosenBackend = nullptr;
};

// What marks the desktop as this Tavelo's: the X display and the GNOME
// session (its session bus), each where there is one.
struct DesktopOwner {
  std::unique_ptr<platform::linux::X11DisplayOwner> display;
  std::unique_ptr<platform::gnome::SessionOwner> session;
};

// Marks the X display (empty: $DISPLAY) and the session as this Tavelo's for
// the life of the returned object. Null when a live Tavelo owns either
// already, with `refusal` set to the one line to say before ending with 1;
// nothing is touched then.
std::unique_ptr<DesktopOwner> claimDesktop(const std::string& displayName, std::string& refusal);

// The controller on the Linux platform, made the application's delegate. The
// caller keeps it for the life of the process; the application calls
// applicationDidFinishLaunching when its loop runs. Call it only after
// claimDesktop() succeeded: it clears what a killed Tavelo left on the display.
std::shared_ptr<AppController> makeTavelo(TaveloParts parts);

// Runs the whole system headless on the calling thread. Returns 0 when it
// ends, 1 when another Tavelo owns the display.
int runTavelo();

}  // namespace tavelo
