/*
 * Opens links, finds and starts the desktop's monitor settings tool, words the install hints and
 * keeps the login entry. One table of tools serves the opening, the check for an installed tool
 * and the package hint, so a changed row reaches all three. Programs are looked up in PATH and go
 * to processes_ with their arguments as a separate list. The login setting is not cached:
 * launchesAtLogin reads the entry from disk, and a switch-on ends by asking it.
 */
#include "platform/linux/WorkspaceLinux.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace tavelo::platform::linux {

namespace {

// A desktop may have several rows; they are tried from top to bottom.
struct DisplayTool {
  const char* desktop;  // as XDG_CURRENT_DESKTOP names it, lower case; "" for any
  const char* program;
  std::vector<std::string> arguments;
  const char* package;  // the Debian package that has the program
};

// In the order used when the running desktop has no tool of its own.
const std::vector<DisplayTool>& displayTools() {
  // Static, so the pointers that openDisplaySettings collects stay valid. Row order matters: KDE
  // tries systemsettings before kcmshell6 and kcmshell5.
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
  // std::tolower is undefined for negative values other than EOF, which bytes above 127 give where
  // char is signed; hence the inner cast.
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// XDG_CURRENT_DESKTOP is a colon-separated list, e.g. "ubuntu:GNOME".
std::vector<std::string> currentDesktops(const Processes& processes) {
  std::vector<std::string> names;
  auto value = processes.environmentVariable("XDG_CURRENT_DESKTOP");
  if (!value) return names;
  size_t start = 0;
  // "ubuntu:GNOME" gives "ubuntu" from 0 to 6 and "gnome" from 7 to 12; start then becomes 13,
  // past the size, and the loop ends. Empty parts are dropped, so no name here equals the "" of
  // the arandr row.
  while (start <= value->size()) {
    size_t end = value->find(':', start);
    if (end == std::string::npos) end = value->size();
    if (end > start) names.push_back(lower(value->substr(start, end - start)));
    start = end + 1;
  }
  return names;
}

}  // namespace

// Returns the first hit in PATH order, or an empty string, which the callers take as not
// installed.
std::string LinuxWorkspace::findProgram(const std::string& name) const {
  auto path = processes_->environmentVariable("PATH");
  if (!path) return {};
  size_t start = 0;
  while (start <= path->size()) {
    size_t end = path->find(':', start);
    if (end == std::string::npos) end = path->size();
    std::string dir = path->substr(start, end - start);
    // An empty or relative entry would make the result depend on the current directory, so it is
    // passed over.
    if (!dir.empty() && dir.front() == '/') {
      if (dir.back() != '/') dir += '/';
      if (processes_->isExecutableFile(dir + name)) return dir + name;
    }
    start = end + 1;
  }
  return {};
}

// Tries the running desktop's rows first, then the whole table. A row can be queued twice, which
// merely repeats a failed lookup. The first program found settles the result, whatever its launch
// returns.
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

// Searches the whole table whatever desktop is running, to agree with the fallback in
// openDisplaySettings. Other URLs get true without a look for xdg-open.
bool LinuxWorkspace::canOpen(const std::string& url) const {
  if (url != kDisplaysSettingsURL) return true;
  for (const auto& tool : displayTools())
    if (!findProgram(tool.program).empty()) return true;
  return false;
}

std::string LinuxWorkspace::missingProgramHint(const std::string& url) const {
  if (url != kDisplaysSettingsURL) return {};
  const char* package = "arandr";
  const auto desktops = currentDesktops(*processes_);
  for (const auto& tool : displayTools()) {
    // The first row in table order that fits the desktop names the package, so KDE gets kscreen.
    // With no fitting row the hint stays at arandr.
    if (*tool.desktop != '\0' &&
        std::find(desktops.begin(), desktops.end(), tool.desktop) != desktops.end()) {
      package = tool.package;
      break;
    }
  }
  return std::string("Tidak ada alat pengatur monitor. Pasang ") + package +
         " (sudo apt-get install " + package + "), lalu coba lagi.";
}

std::string adbInstallHintFor(std::string_view osRelease) {
  std::istringstream lines{std::string(osRelease)};
  for (std::string line; std::getline(lines, line);) {
    // The key must start the line, so VERSION_ID= is not taken for ID=.
    if (!line.starts_with("ID=") && !line.starts_with("ID_LIKE=")) continue;
    std::string value = line.substr(line.find('=') + 1);
    // ID_LIKE="ubuntu debian" must lose its quotes before it is split, or the words would keep a
    // quote mark each and match neither name.
    std::erase_if(value, [](char c) { return c == '"' || c == '\'' || c == '\r'; });
    std::istringstream words(value);
    for (std::string word; words >> word;)
      if (word == "debian" || word == "ubuntu") return "Pasang adb: sudo apt install adb.";
  }
  return kAdbSdkHint;
}

std::string LinuxWorkspace::adbInstallHint() const {
  // The file's place is fixed by systemd; /usr/lib is its fallback.
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // The first file that opens decides, even when it names neither distribution.
    std::ifstream in(path);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    return adbInstallHintFor(text.str());
  }
  return kAdbSdkHint;
}

std::string desktopExecArgument(const std::string& path) {
  // An empty path is not plain: it becomes a pair of quotes, so the argument does not vanish from
  // the line. /opt/My App/tavelo is quoted for its space.
  bool plain = !path.empty() && std::all_of(path.begin(), path.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || std::strchr("/._-+", c) != nullptr;
  });
  if (plain) return path;
  std::string quoted = "\"";
  for (char c : path) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

std::string LinuxWorkspace::autostartPath() const {
  auto config = processes_->environmentVariable("XDG_CONFIG_HOME");
  std::string base;
  // A relative or empty XDG_CONFIG_HOME counts as unset, and the home directory's .config is used
  // instead.
  if (config && !config->empty() && config->front() == '/') {
    base = *config;
  } else {
    std::string home = processes_->homeDirectory();
    if (home.empty()) return {};
    base = home + "/.config";
  }
  return base + "/autostart/tavelo.desktop";
}

bool LinuxWorkspace::launchesAtLogin() const {
  std::string path = autostartPath();
  if (path.empty()) return false;
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line))
    if (line == "Hidden=true") return false;
  return true;
}

bool LinuxWorkspace::setLaunchesAtLogin(bool on) {
  namespace fs = std::filesystem;
  std::string path = autostartPath();
  if (path.empty()) return false;
  std::error_code ec;
  if (!on) {
    // Removing a file that is not there is no error, so switching off twice succeeds both times.
    fs::remove(path, ec);
    return !ec && !fs::exists(path, ec);
  }
  if (executable_.empty()) return false;
  fs::create_directories(fs::path(path).parent_path(), ec);
  if (ec) return false;
  // Whole or not at all: the session reads the folder at login.
  std::string temporary = path + ".tmp";
  {
    // The temporary file lies in the same folder, so the rename stays within one file system and
    // replaces the old entry in one step. Its name does not end in .desktop.
    std::ofstream out(temporary, std::ios::trunc);
    out << "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Tavelo\n"
           "Comment=HP Android jadi layar kedua lewat USB\n"
           "Exec="
        << desktopExecArgument(executable_)
        << "\n"
           "Icon=tavelo\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
    // The flush brings out write errors such as a full disk, and also fails when the file could
    // not be opened. The enclosing block closes the stream before the rename.
    if (!out.flush()) {
      fs::remove(temporary, ec);
      return false;
    }
  }
  fs::rename(temporary, path, ec);
  if (ec) fs::remove(temporary, ec);
  // Answers from the file now in place, not from the steps above.
  return launchesAtLogin();
}

bool LinuxWorkspace::openURL(const std::string& url) {
  if (!isParsableURL(url)) return false;
  // Must come before the scheme test below, which refuses the other links of the settings
  // application.
  if (url == kDisplaysSettingsURL) return openDisplaySettings();
  if (urlScheme(url) == "x-apple.systempreferences") return false;
  std::string opener = findProgram("xdg-open");
  return !opener.empty() && processes_->launch(opener, {url});
}

}  // namespace tavelo::platform::linux
