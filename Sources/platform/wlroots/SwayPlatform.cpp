/*
 * Probes for a usable sway session and wires up the backend's objects. fillSway checks nothing
 * itself, and no IPC connection is opened when the SwayIpc is constructed.
 */
#include "platform/wlroots/SwayPlatform.h"

#include "platform/common/GrantedPermissions.h"
#include "platform/wlroots/CaptureSway.h"
#include "platform/wlroots/DisplaysSway.h"
#include "platform/wlroots/EventsSway.h"
#include "platform/wlroots/SwayIpc.h"
#include "platform/wlroots/WaylandGlobals.h"

namespace tavelo::platform::wlroots {
bool swaySessionPresent() {
  std::string socket = SwayIpc::sessionSocket();
  if (socket.empty()) return false;
  SwayIpc ipc(socket);
  // The IPC is asked first, so the Wayland connection is only tried once sway has answered.
  auto version = ipc.request(SwayIpc::Message::getVersion);
  return version && version->is_object() && wlrootsGlobalsPresent();
}

void fillSway(Platform& p) {
  auto displays = SwayDisplays::create(std::make_shared<SwayIpc>(SwayIpc::sessionSocket()));
  p.displays = displays;
  // Capture and events share this one SwayDisplays, so both look up monitors in the same registry.
  p.capture = std::make_shared<SwayScreenCapture>(displays);
  p.events = std::make_shared<SwayEvents>(displays);
  p.permissions =
      std::make_shared<GrantedPermissions>("Dukungan sway", "Screencopy wlroots, tidak perlu izin",
                                           "Pointer virtual wlroots, tidak perlu izin");
}

}  // namespace tavelo::platform::wlroots
