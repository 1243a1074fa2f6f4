#pragma once
// The permissions job of the platform layer: the two grants the system needs,
// screen recording (to capture the virtual monitor) and accessibility (to
// post mouse and scroll events). Queries are never cached by callers: they ask
// on every status refresh. Every method is callable from any thread.

namespace tavelo::platform {

class Permissions {
 public:
  virtual ~Permissions() = default;
  // True when screen recording is granted; asks nothing.
  virtual bool preflightScreenCaptureAccess() = 0;
  // Asks the user for screen recording where the platform has such a prompt;
  // true when it is granted.
  virtual bool requestScreenCaptureAccess() = 0;
  // True when this process may post input events; asks nothing.
  virtual bool isAccessibilityTrusted() = 0;
  // As isAccessibilityTrusted, but shows the platform's prompt when it is not.
  virtual bool promptAccessibilityTrust() = 0;
};

}  // namespace tavelo::platform
