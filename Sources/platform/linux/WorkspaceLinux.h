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
// without waiting for them. Thread-safe; no state of its own.

#include <memory>

#include "platform/Process.h"
#include "platform/Workspace.h"

namespace tavelo::platform::linux {

class LinuxWorkspace final : public Workspace {
 public:
  explicit LinuxWorkspace(std::shared_ptr<Processes> processes)
      : processes_(std::move(processes)) {}
  bool openURL(const std::string& url) override;
  std::string missingProgramHint(const std::string& url) const override;

 private:
  bool openDisplaySettings();
  std::string findProgram(const std::string& name) const;
  std::shared_ptr<Processes> processes_;
};

}  // namespace tavelo::platform::linux
