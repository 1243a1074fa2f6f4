/*
 * Builds the simulated services on one scheduler, then presents them through the interfaces the
 * controller takes. makeSimPlatform() makes the queues first because several services receive
 * theirs on construction. platform() shares the same objects instead of copying them, so what a
 * test scripts on a concrete service also shows through the interface.
 */
#include "platform/sim/SimPlatform.h"

#include <vector>

namespace tavelo::platform::sim {

SimPlatform makeSimPlatform(double startUptime) {
  SimPlatform p;
  p.scheduler = SimScheduler::create(startUptime);
  p.mainQueue = p.scheduler->makeQueue("main");
  // The calling thread is adopted as main's, so call makeSimPlatform() on the thread where the
  // test plays main.
  p.mainQueue->adoptCallingThread();
  p.captureQueue = p.scheduler->makeQueue("tavelo.capture");
  p.netQueue = p.scheduler->makeQueue("tavelo.net");
  p.adbQueue = p.scheduler->makeQueue("tavelo.adb");
  p.taskQueue = p.scheduler->makeQueue("tavelo.tasks");
  p.displaysQueue = p.scheduler->makeQueue("tavelo.displays");
  p.encoderOutputQueue = p.scheduler->makeQueue("tavelo.encoder.output");

  p.defaults = std::make_shared<UserDefaults>(std::make_unique<MemorySettingsStore>());
  p.network = MemoryNetwork::create(p.netQueue);
  p.capture = std::make_shared<SimScreenCapture>(p.taskQueue);
  std::vector<CaptureDisplay> visible;
  // The entries differ only in their id; a test that needs other values replaces the list with
  // setDisplays().
  for (uint32_t id = 1; id <= 64; ++id) visible.push_back({id, 0, 0, 1920, 1080});
  p.capture->setDisplays(std::move(visible));
  p.compression = std::make_shared<SimCompressor>(p.encoderOutputQueue);
  p.displays = std::make_shared<SimDisplays>(p.scheduler);
  // As on a desktop, where each of these waits for the compositor: never on main.
  p.displays->confineWorkTo(p.displaysQueue);
  p.events = std::make_shared<SimEvents>();
  p.processes = std::make_shared<SimProcesses>();
  p.permissions = std::make_shared<SimPermissions>();
  // SimPermissions starts with both denied, so without these two calls a preflight would answer
  // false.
  p.permissions->setScreenCapture(true);
  p.permissions->setAccessibility(true);
  p.workspace = std::make_shared<SimWorkspace>();
  p.application = std::make_shared<SimApplication>();
  return p;
}

Platform SimPlatform::platform() const {
  Platform out;
  out.mainQueue = mainQueue;
  out.captureQueue = captureQueue;
  out.netQueue = netQueue;
  out.adbQueue = adbQueue;
  out.taskQueue = taskQueue;
  out.displaysQueue = displaysQueue;
  // The clock is the scheduler itself, so the controller's time and its queues' tasks follow the
  // same simulated time.
  out.clock = scheduler;
  out.defaults = defaults;
  out.network = network;
  // In memory a browser's connection is a connection like any other: the
  // same network serves the browser's port.
  out.webNetwork = network;
  // Each call makes a new credentials object, but all of them read the one table kept by the
  // network.
  out.peerCredentials = network->credentials();
  out.capture = capture;
  out.compression = compression;
  out.displays = displays;
  out.events = events;
  out.processes = processes;
  out.permissions = permissions;
  out.workspace = workspace;
  out.application = application;
  return out;
}

}  // namespace tavelo::platform::sim
