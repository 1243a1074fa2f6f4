#pragma once
// The permissions job of the platform layer: the two grants the system needs,
// screen recording (to capture the virtual monitor) and accessibility (to
// post mouse and scroll events). Queries are never cached by callers: they ask
// on every status refresh. Every method is callable from any thread.

#include <string>

namespace tavelo::platform {

// What the window and the status line call the two grants on this platform,
// and whether the platform has settings pages to open for a missing one. The
// defaults are the texts of a system that gates both behind a settings page;
// no platform's own name is among them, so none shows on another platform.
struct PermissionTexts {
  std::string boxTitle = "Izin sistem";
  std::string screenTitle = "Perekaman Layar";
  std::string screenDetail = "Untuk menampilkan layar ke HP";
  std::string axTitle = "Aksesibilitas";
  std::string axDetail = "Agar sentuhan di HP bisa mengklik";
  // The status line's parts while a grant is missing.
  std::string screenMissingPart = "butuh izin Perekaman Layar";
  std::string axMissingPart = "butuh izin Aksesibilitas (untuk sentuhan)";
  // The window's status row for a connected phone without screen capture.
  std::string screenMissingTitle = "Tersambung, tapi butuh izin";
  std::string screenMissingDetail = "Izinkan Perekaman Layar di bawah, lalu buka ulang aplikasi.";
  bool settingsPages = true;
  bool operator==(const PermissionTexts&) const = default;
};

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
  // The texts for these grants; they may name what is missing.
  virtual PermissionTexts texts() const { return {}; }
};

}  // namespace tavelo::platform
