#pragma once
// X11 has no per-application gate for reading the screen or sending input
// events: any client of the display may do both, if the X server has the
// extensions for it. So the two grants are what the server offers, checked
// once when this object is made (a server's extensions do not change while it
// runs): screen capture needs MIT-SHM, DAMAGE and RANDR; input needs XTEST.
// The prompts ask nothing. No settings pages exist for either.
// Thread-safe: nothing changes after construction.

#include <string>
#include <vector>

#include "platform/Permissions.h"

namespace tavelo::platform::linux {

// The texts for the extensions found missing ("SHM", "DAMAGE", "RandR" for
// capture; "XTEST" for input); `reachable` false when no X server answered.
PermissionTexts x11PermissionTexts(bool reachable, const std::vector<std::string>& captureMissing,
                                   bool inputMissing);

class X11Permissions final : public Permissions {
 public:
  // Connects to `displayName` (empty: $DISPLAY) for the check only.
  explicit X11Permissions(const std::string& displayName = {});

  bool preflightScreenCaptureAccess() override { return captureMissing_.empty() && reachable_; }
  bool requestScreenCaptureAccess() override { return preflightScreenCaptureAccess(); }
  bool isAccessibilityTrusted() override { return !inputMissing_ && reachable_; }
  bool promptAccessibilityTrust() override { return isAccessibilityTrusted(); }
  PermissionTexts texts() const override { return texts_; }

  const std::vector<std::string>& captureMissing() const { return captureMissing_; }

 private:
  bool reachable_ = false;
  std::vector<std::string> captureMissing_;
  bool inputMissing_ = true;
  PermissionTexts texts_;
};

}  // namespace tavelo::platform::linux
