#pragma once
// The workspace job of the platform layer: opening a link with whatever the
// desktop uses for it, and starting the program at login. The controller opens three settings pages
// through the links below (the macOS settings application's own links, which every implementation
// understands). Callable from any thread.

#include <string>
#include <string_view>

namespace tavelo::platform {

// The Displays page, where the monitors are arranged.
inline constexpr const char* kDisplaysSettingsURL =
    "x-apple.systempreferences:com.apple.preference.displays";
// Privacy & Security: the Screen Recording list.
inline constexpr const char* kScreenRecordingSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_ScreenCapture";
// Privacy & Security: the Accessibility list.
inline constexpr const char* kAccessibilitySettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// How to get adb where the system's package manager does not offer it.
inline constexpr const char* kAdbSdkHint = "Pasang Android SDK platform-tools agar adb tersedia.";

// True when `text` is an absolute URL: a scheme (a letter, then letters,
// digits, "+", "-" or "."), a colon, and only URL characters after it (no
// spaces, controls or non-ASCII bytes; "%" only before two hex digits).
bool isParsableURL(std::string_view text);

// The scheme of a parsable URL, in lower case; empty otherwise.
std::string urlScheme(std::string_view text);

class Workspace {
 public:
  virtual ~Workspace() = default;
  // Opens `url`; false when nothing was opened (not a URL, no program for it).
  virtual bool openURL(const std::string& url) = 0;
  // When openURL could not open `url` for want of a program: one sentence
  // (Indonesian) saying which to install; empty when there is nothing to say.
  virtual std::string missingProgramHint(const std::string& url) const {
    (void)url;
    return {};
  }
  // Whether a program for `url` is there now (the hint's cause gone); asks
  // the system each time, opens nothing.
  virtual bool canOpen(const std::string& url) const {
    (void)url;
    return true;
  }
  // One sentence (Indonesian) saying how to install adb on this system.
  virtual std::string adbInstallHint() const { return kAdbSdkHint; }
  // Whether the program starts when the user logs in (an XDG autostart entry
  // on Linux). Off until set.
  virtual bool launchesAtLogin() const { return false; }
  // Turns it on or off; false when that could not be done.
  virtual bool setLaunchesAtLogin(bool on) {
    (void)on;
    return false;
  }
};

}  // namespace tavelo::platform
