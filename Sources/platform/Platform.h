#pragma once
// Every platform service the application controller composes, in one bundle:
// the queues, the clock, the settings, and one implementation of each job of
// the platform layer. makeSimPlatform() (tests, simulated time) and
// makeDesktopPlatform() (the real program) fill it.
//
// Ownership: the bundle shares ownership of everything in it; the controller
// keeps its copy for the life of the process, so each service outlives the
// objects that use it. The queues: `mainQueue` runs the controller,
// `captureQueue` ("tavelo.capture") the frame pump, `netQueue` ("tavelo.net")
// the stream server and the network (which must belong to it), `adbQueue`
// ("tavelo.adb") the device bridge, `taskQueue` ("tavelo.tasks") the
// asynchronous starts and stops of capture, which may wait for capture but
// never for main, and `displaysQueue` ("tavelo.displays") the virtual
// monitor's creation, mode switches and removal, which wait for the desktop
// (a compositor takes a tenth of a second and more to show a new layout) and
// so never run on main.

#include <memory>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/UserDefaults.h"
#include "platform/Application.h"
#include "platform/Capture.h"
#include "platform/Compression.h"
#include "platform/Displays.h"
#include "platform/Events.h"
#include "platform/Network.h"
#include "platform/PeerCredentials.h"
#include "platform/Permissions.h"
#include "platform/Process.h"
#include "platform/Workspace.h"

namespace tavelo::platform {

struct Platform {
  DispatchQueuePtr mainQueue;
  DispatchQueuePtr captureQueue;
  DispatchQueuePtr netQueue;
  DispatchQueuePtr adbQueue;
  DispatchQueuePtr taskQueue;
  DispatchQueuePtr displaysQueue;

  std::shared_ptr<const Clock> clock;
  std::shared_ptr<UserDefaults> defaults;

  std::shared_ptr<Network> network;
  // The browser's port (WebSocket connections of the phone page); may be
  // empty, then there is none. Belongs to netQueue as `network` does.
  std::shared_ptr<Network> webNetwork;
  std::shared_ptr<PeerCredentials> peerCredentials;
  std::shared_ptr<ScreenCapture> capture;
  std::shared_ptr<Compressor> compression;
  std::shared_ptr<Displays> displays;
  std::shared_ptr<Events> events;
  std::shared_ptr<Processes> processes;
  std::shared_ptr<Permissions> permissions;
  std::shared_ptr<Workspace> workspace;
  std::shared_ptr<Application> application;
};

}  // namespace tavelo::platform
