#include "platform/linux/LinuxPlatform.h"

#include <filesystem>

#include "base/AsioQueue.h"
#include "platform/linux/CaptureX11.h"
#include "platform/linux/CompressLibav.h"
#include "platform/linux/DisplaysX11.h"
#include "platform/linux/EventsX11.h"
#include "platform/linux/PermissionsX11.h"
#include "platform/linux/PosixProcesses.h"
#include "platform/linux/TcpNetwork.h"
#include "platform/linux/TcpPeerCredentials.h"
#include "platform/linux/WebSocketNetwork.h"
#include "platform/linux/WorkspaceLinux.h"

namespace tavelo::platform::linux {

Platform makeLinuxBase(LinuxPlatformParts parts) {
  Platform p;
  p.mainQueue = std::move(parts.mainQueue);
  p.captureQueue = AsioQueue::create("tavelo.capture");
  auto net = AsioQueue::create("tavelo.net");
  p.netQueue = net;
  p.adbQueue = AsioQueue::create("tavelo.adb");
  p.taskQueue = AsioQueue::create("tavelo.tasks");
  p.displaysQueue = AsioQueue::create("tavelo.displays");
  // The steady clock is a process-wide object: share it without owning it.
  p.clock = std::shared_ptr<const Clock>(&SteadyClock::shared(), [](const Clock*) {});
  p.defaults = std::make_shared<UserDefaults>(std::move(parts.settings));
  p.network = std::make_shared<TcpNetwork>(net);
  p.peerCredentials = std::make_shared<TcpPeerCredentials>();
  // Its own lookups (a thread of their own): a flood on one port does not
  // make the other's connections wait in its line.
  p.webNetwork = std::make_shared<WebSocketNetwork>(net, std::make_shared<TcpPeerCredentials>(),
                                                    std::move(parts.site));
  p.compression = std::make_shared<LibavCompressor>();
  auto processes = std::make_shared<PosixProcesses>();
  p.processes = processes;
  // The autostart entry runs this very program, wherever it was started from.
  std::error_code ec;
  std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  p.workspace = std::make_shared<LinuxWorkspace>(processes, self);
  p.application = std::move(parts.application);
  return p;
}

void fillX11(Platform& p, const std::string& displayName) {
  p.capture = std::make_shared<X11ScreenCapture>(displayName);
  p.displays = std::make_shared<X11Displays>(displayName);
  p.events = std::make_shared<X11Events>(displayName);
  p.permissions = std::make_shared<X11Permissions>(displayName);
}

}  // namespace tavelo::platform::linux
