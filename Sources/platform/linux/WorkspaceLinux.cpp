#include "platform/linux/WorkspaceLinux.h"

#include <algorithm>
#include <cctype>

namespace tavelo::platform::linux {

namespace {

struct DisplayTool {
  const char* desktop;  // as XDG_CURRENT_DESKTOP names it, lower case; "" for any
  const char* program;
  std::vector<std::string> arguments;
  const char* package;  // the Debian package that has the program
};

// In the order used when the running desktop has no tool of its own.
const std::vector<DisplayTool>& displayTools() {
  static const std::vector<DisplayTool> tools = {
      {"", "arandr", {}, "arandr"},
      {"gnome", "gnome-control-center", {"display"}, "gnome-control-center"},
      {"unity", "gnome-control-center", {"display"}, "gnome-control-center"},
      {"kde", "systemsettings", {"kcm_kscreen"}, "kscreen"},
      {"kde", "kcmshell6", {"kcm_kscreen"}, "kscreen"},
      {"kde", "kcmshell5", {"kcm_kscreen"}, "kscreen"},
      {"xfce", "xfce4-display-settings", {}, "xfce4-settings"},
      {"lxde", "lxrandr", {}, "lxrandr"},
      {"lxqt", "lxqt-config-monitor", {}, "lxqt-config"},
      {"mate", "mate-display-properties", {}, "mate-control-center"},
      {"x-cinnamon", "cinnamon-settings", {"display"}, "cinnamon-control-center"},
      {"cinnamon", "cinnamon-settings", {"display"}, "cinnamon-control-center"},
  };
  return tools;
}

std::string lower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, e.g. "ubuntu:GNOME".
std::vector<std::string> currentDesktops(const Processes& processes) {
  std::vector<std::string> names;
  auto value = processes.environmentVariable("XDG_CURRENT_DESKTOP");
  if (!value) return names;
  size_t start = 0;
  while (start <= value->size()) {
    size_t end = value->find(':', start);
    if (end == std::string::npos) end = value->size();
    if (end > start) names.push_back(lower(value->substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

}  // namespace

std::string LinuxWorkspace::findProgram(const std::string& name) const {
  auto path = processes_->environmentVariable("PATH");
  if (!path) return {};
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    if (!dir.empty() && dir.front() == '/') {
      if (dir.back() != '/') dir += '/';
      if (processes_->isExecutableFile(dir + name)) return dir + name;
    }
    start = end + 1;
  }
  return {};
}

bool LinuxWorkspace::openDisplaySettings() {
  const auto desktops = currentDesktops(*processes_);
  std::vector<const DisplayTool*> order;
  for (const auto& tool : displayTools()) {
    if (std::find(desktops.begin(), desktops.end(), tool.desktop) != desktops.end()) {
      order.push_back(&tool);
    }
  }
  for (const auto& tool : displayTools()) order.push_back(&tool);
  for (const DisplayTool* tool : order) {
    std::string program = findProgram(tool->program);
    if (!program.empty()) return processes_->launch(program, tool->arguments);
  }
  return false;
}

std::string LinuxWorkspace::missingProgramHint(const std::string& url) const {
  if (url != kDisplaysSettingsURL) return {};
  const char* package = "arandr";
  const auto desktops = currentDesktops(*processes_);
  for (const auto& tool : displayTools()) {
    if (*tool.desktop != '\0' &&
        std::find(desktops.begin(), desktops.end(), tool.desktop) != desktops.end()) {
      package = tool.package;
      break;
    }
  }
  return std::string("Tidak ada alat pengatur monitor. Pasang ") + package +
         " (sudo apt-get install " + package + "), lalu coba lagi.";
}

bool LinuxWorkspace::openURL(const std::string& url) {
  if (!isParsableURL(url)) return false;
  if (url == kDisplaysSettingsURL) return openDisplaySettings();
  if (urlScheme(url) == "x-apple.systempreferences") return false;
  std::string opener = findProgram("xdg-open");
  return !opener.empty() && processes_->launch(opener, {url});
}

}  // namespace tavelo::platform::linux
