#pragma once
// Permissions for tests: both start denied; the test grants or revokes them
// at will and reads how often the prompts were shown. A prompt grants nothing
// unless the test has said that the user will accept it. Thread-safe.

#include <atomic>
#include <mutex>

#include "platform/Permissions.h"

namespace tavelo::platform::sim {

class SimPermissions final : public Permissions {
 public:
  void setScreenCapture(bool granted) { screen_ = granted; }
  void setAccessibility(bool trusted) { accessibility_ = trusted; }
  // What the user answers to the next prompts.
  void setGrantOnRequest(bool grant) { grantOnRequest_ = grant; }

  int screenRequests() const { return screenRequests_; }
  int accessibilityPrompts() const { return accessibilityPrompts_; }
  int screenPreflights() const { return screenPreflights_; }
  int accessibilityChecks() const { return accessibilityChecks_; }

  bool preflightScreenCaptureAccess() override {
    ++screenPreflights_;
    return screen_;
  }
  bool requestScreenCaptureAccess() override {
    ++screenRequests_;
    if (grantOnRequest_) screen_ = true;
    return screen_;
  }
  bool isAccessibilityTrusted() override {
    ++accessibilityChecks_;
    return accessibility_;
  }
  bool promptAccessibilityTrust() override {
    ++accessibilityPrompts_;
    if (!accessibility_ && grantOnRequest_) accessibility_ = true;
    return accessibility_;
  }
  void setTexts(PermissionTexts texts) {
    std::lock_guard lock(textsMutex_);
    texts_ = std::move(texts);
  }
  PermissionTexts texts() const override {
    std::lock_guard lock(textsMutex_);
    return texts_;
  }

 private:
  std::atomic<bool> screen_{false};
  std::atomic<bool> accessibility_{false};
  std::atomic<bool> grantOnRequest_{false};
  std::atomic<int> screenRequests_{0};
  std::atomic<int> accessibilityPrompts_{0};
  std::atomic<int> screenPreflights_{0};
  std::atomic<int> accessibilityChecks_{0};
  mutable std::mutex textsMutex_;
  PermissionTexts texts_;
};

}  // namespace tavelo::platform::sim
