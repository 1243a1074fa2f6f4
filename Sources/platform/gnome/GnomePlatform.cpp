/*
 * Probes the session bus for Mutter and fills the platform bundle, building capture and events on
 * the one MutterDisplays so that they find its monitors by display ID or point.
 */
#include "platform/gnome/GnomePlatform.h"

#include "platform/common/GrantedPermissions.h"
#include "platform/gnome/CaptureMutter.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/EventsMutter.h"
#include "platform/gnome/MutterBus.h"

namespace tavelo::platform::gnome {
bool mutterServicesPresent() {
  auto bus = MutterBus::connectSession();
  // No bus counts as absent, and so does a query unanswered after 2 s.
  return bus && bus->hasOwner(kScreenCastName) && bus->hasOwner(kRemoteDesktopName);
}

void fillGnome(Platform& p) {
  // Without a session bus this still fills the bundle, and creating a display then fails.
  auto displays = MutterDisplays::create(MutterBus::connectSession());
  p.displays = displays;
  p.capture = std::make_shared<MutterScreenCapture>(displays);
  p.events = std::make_shared<MutterEvents>(displays);
  p.permissions = std::make_shared<GrantedPermissions>(
      "Dukungan GNOME", "ScreenCast Mutter lewat PipeWire", "RemoteDesktop Mutter, untuk klik");
}

}  // namespace tavelo::platform::gnome
