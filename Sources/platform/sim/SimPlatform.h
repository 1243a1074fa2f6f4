#pragma once
// The whole platform in simulated time, for tests: one SimScheduler drives
// every queue, and each job is its simulated implementation, kept here with
// its concrete type so that a test can script it and look into it.
//
// Nothing runs until the test runs the scheduler. Capture lists the displays
// 1 to 64 as visible from the start (the main display and every virtual
// monitor the simulated displays will number), so a new monitor can be
// captured at once unless the test scripts otherwise. Screen recording and
// accessibility are granted unless the test revokes them.

#include <memory>

#include "base/SimScheduler.h"
#include "base/UserDefaults.h"
#include "platform/Platform.h"
#include "platform/sim/CaptureSim.h"
#include "platform/sim/CompressSim.h"
#include "platform/sim/DisplaysSim.h"
#include "platform/sim/EventsSim.h"
#include "platform/sim/MemoryNetwork.h"
#include "platform/sim/SimApplication.h"
#include "platform/sim/SimPermissions.h"
#include "platform/sim/SimProcesses.h"
#include "platform/sim/SimWorkspace.h"

namespace tavelo::platform::sim {

struct SimPlatform {
  std::shared_ptr<SimScheduler> scheduler;
  std::shared_ptr<SimQueue> mainQueue;
  std::shared_ptr<SimQueue> captureQueue;
  std::shared_ptr<SimQueue> netQueue;
  std::shared_ptr<SimQueue> adbQueue;
  std::shared_ptr<SimQueue> taskQueue;
  std::shared_ptr<SimQueue> displaysQueue;
  std::shared_ptr<SimQueue> encoderOutputQueue;

  std::shared_ptr<UserDefaults> defaults;
  std::shared_ptr<MemoryNetwork> network;
  std::shared_ptr<SimScreenCapture> capture;
  std::shared_ptr<SimCompressor> compression;
  std::shared_ptr<SimDisplays> displays;
  std::shared_ptr<SimEvents> events;
  std::shared_ptr<SimProcesses> processes;
  std::shared_ptr<SimPermissions> permissions;
  std::shared_ptr<SimWorkspace> workspace;
  std::shared_ptr<SimApplication> application;

  // The same services as the interfaces the controller takes.
  Platform platform() const;
};

SimPlatform makeSimPlatform(double startUptime = 1000.0);

}  // namespace tavelo::platform::sim
