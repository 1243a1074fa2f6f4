#pragma once
// X11 has no per-application gate for reading the screen or sending input
// events: any client of the display may do both. Both permissions are
// therefore always granted and the prompts do nothing.

#include "platform/Permissions.h"

namespace tavelo::platform::linux {

class X11Permissions final : public Permissions {
 public:
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  bool isAccessibilityTrusted() override { return true; }
  bool promptAccessibilityTrust() override { return true; }
};

}  // namespace tavelo::platform::linux
