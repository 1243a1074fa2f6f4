#include "platform/gnome/GnomePlatform.h"

#include "platform/gnome/CaptureMutter.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/EventsMutter.h"
#include "platform/gnome/MutterBus.h"

namespace tavelo::platform::gnome {
namespace {

class MutterPermissions final : public Permissions {
 public:
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  bool isAccessibilityTrusted() override { return true; }
  bool promptAccessibilityTrust() override { return true; }
  // Mutter asks nothing of its own session's programs: there is no page to open.
  PermissionTexts texts() const override {
    PermissionTexts t;
    t.boxTitle = "Dukungan GNOME";
    t.screenTitle = "Tangkapan layar";
    t.screenDetail = "ScreenCast Mutter lewat PipeWire";
    t.axTitle = "Sentuhan";
    t.axDetail = "RemoteDesktop Mutter, untuk klik";
    t.settingsPages = false;
    return t;
  }
};

}  // namespace

bool mutterServicesPresent() {
  auto bus = MutterBus::connectSession();
  return bus && bus->hasOwner(kScreenCastName) && bus->hasOwner(kRemoteDesktopName);
}

void fillGnome(Platform& p) {
  auto displays = MutterDisplays::create(MutterBus::connectSession());
  p.displays = displays;
  p.capture = std::make_shared<MutterScreenCapture>(displays);
  p.events = std::make_shared<MutterEvents>(displays);
  p.permissions = std::make_shared<MutterPermissions>();
}

}  // namespace tavelo::platform::gnome
