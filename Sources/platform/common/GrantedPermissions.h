#pragma once
// The permissions of a desktop that asks its own session's programs for no
// grant (Mutter's services, wlroots' protocols), or where nothing is
// captured or sent at all: every grant given and no settings page; only
// what the window says differs. Immutable after construction; any thread.

#include <utility>

#include "platform/Permissions.h"

namespace tavelo::platform {

class GrantedPermissions final : public Permissions {
 public:
  GrantedPermissions(std::string boxTitle, std::string screenDetail, std::string axDetail) {
    texts_.boxTitle = std::move(boxTitle);
    texts_.screenTitle = "Tangkapan layar";
    texts_.screenDetail = std::move(screenDetail);
    texts_.axTitle = "Sentuhan";
    texts_.axDetail = std::move(axDetail);
    texts_.settingsPages = false;
  }
  bool preflightScreenCaptureAccess() override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  bool isAccessibilityTrusted() override { return true; }
  bool promptAccessibilityTrust() override { return true; }
  PermissionTexts texts() const override { return texts_; }

 private:
  PermissionTexts texts_;
};

}  // namespace tavelo::platform
