#pragma once
// Opening links on a Linux desktop, through the process runner (no shell).
//
// - The Displays settings link starts the desktop's display settings tool:
//   the one that belongs to the running desktop (XDG_CURRENT_DESKTOP) when it
//   is installed, else the first installed of arandr, gnome-control-center
//   display, systemsettings/kcmshell kcm_kscreen, xfce4-display-settings,
//   lxrandr, lxqt-config-monitor, mate-display-properties, cinnamon-settings
//   display. With none installed nothing happens, and missingProgramHint
//   names the package to install (the running desktop's, else arandr).
// - Every other link of the macOS settings application (the Screen Recording
//   and Accessibility lists) does nothing: X11 has no such permission pages,
//   and both permissions are always granted there.
// - Any other URL goes to xdg-open as a single argument.
// Tools are looked for in the absolute directories of PATH and are started
// without waiting for them.
//
// Starting at login is an XDG autostart entry, tavelo.desktop in
// $XDG_CONFIG_HOME/autostart (~/.config/autostart), that runs `executable`;
// on while that file exists and does not say Hidden=true. Thread-safe; no
// state of its own beyond the paths.

#include <memory>
#include <string_view>

#include "platform/Process.h"
#include "platform/Workspace.h"

namespace tavelo::platform::linux {

class LinuxWorkspace final : public Workspace {
 public:
  // `executable`: what the autostart entry runs (this program's own path).
  explicit LinuxWorkspace(std::shared_ptr<Processes> processes, std::string executable = {})
      : processes_(std::move(processes)), executable_(std::move(executable)) {}
  bool openURL(const std::string& url) override;
  std::string missingProgramHint(const std::string& url) const override;
  // For the Displays page: whether any display tool is installed.
  bool canOpen(const std::string& url) const override;
  // From /etc/os-release (see adbInstallHintFor).
  std::string adbInstallHint() const override;
  bool launchesAtLogin() const override;
  bool setLaunchesAtLogin(bool on) override;
  // The autostart entry's path; empty when neither XDG_CONFIG_HOME nor HOME is known.
  std::string autostartPath() const;

 private:
  bool openDisplaySettings();
  std::string findProgram(const std::string& name) const;
  std::shared_ptr<Processes> processes_;
  std::string executable_;
};

// The package where os-release's ID or ID_LIKE names Debian or Ubuntu ("Pasang
// adb: sudo apt install adb."), else the SDK (kAdbSdkHint).
std::string adbInstallHintFor(std::string_view osRelease);

// `path` as one argument of a desktop entry's Exec key: quoted when it holds
// anything but plain characters, with ", `, $ and \ escaped.
std::string desktopExecArgument(const std::string& path);

}  // namespace tavelo::platform::linux
