/*
 * Starts sway as the user nobody inside a temporary folder, waits until it is usable and runs
 * clients against it. The constructor checks the machine, prepares the folder and hands over to
 * start(), which watches the child, its runtime folder and its IPC socket; a failure leaves ok_
 * false and a reason in error_. Clients go through spawn(), whose environment is built from the
 * sockets start() found; output() and swaymsg() build on it, and start() already uses swaymsg() as
 * its readiness probe.
 */
#include "support/HeadlessSway.h"

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "support/OwnedTempFolder.h"
#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// swaybg paints the outputs' backgrounds that the capture tests look at.
const char* const kPrograms[] = {"/usr/bin/sway", "/usr/bin/swaymsg", "/usr/bin/swaybg",
                                 "/usr/bin/setpriv"};

// sway's start-up takes a fraction of a second on a quiet machine; under a
// load average of 30 a start-up takes tens of times as long.
constexpr std::chrono::seconds kStartDeadline{120};
constexpr const char* kDirPrefix = "tavelo-sway-";

// This process's environment without the desktop variables of the
// developer's own session, with the given ones put in (an empty value takes
// the variable out: sway would take an empty SWAYSOCK for its path).
std::vector<std::string> clientEnvironment(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (const auto& entry : currentEnvironment()) {
    std::string name = entry.substr(0, entry.find('='));
    // Names in vars are dropped here even when their new value is empty, so the loop below can add
    // the non-empty ones without leaving two entries for one name.
    if (vars.count(name) || name == "DISPLAY" || name == "I3SOCK" || name == "WAYLAND_SOCKET") {
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [name, value] : vars) {
    if (!value.empty()) env.push_back(name + "=" + value);
  }
  return env;
}

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The minimal configuration: the first output where the test wants it, no
// bar, no X11 clients, new windows without decoration on the focused output.
std::string configText(const HeadlessSway::Options& options) {
  std::ostringstream c;
  // With the default options this gives "output HEADLESS-1 mode 1920x1080@60Hz position 0 0 scale
  // 1".
  c << "output HEADLESS-1 mode " << options.width << "x" << options.height
    << "@60Hz position 0 0 scale 1\n"
    << "xwayland disable\n"
    << "default_border none\n"
    << "focus_follows_mouse no\n";
  return c.str();
}

}  // namespace

std::string HeadlessSway::skipReason() {
  for (const char* program : kPrograms) {
    if (access(program, X_OK) != 0) {
      return std::string("no headless sway here: ") + program +
             " is missing (scripts/install-deps.sh installs it)";
    }
  }
  // The constructor uses the results of the same two lookups directly, so it has to run this check
  // first.
  if (getpwnam("nobody") == nullptr || getgrnam("nogroup") == nullptr) {
    return "no user nobody or group nogroup to run sway as";
  }
  return {};
}

HeadlessSway::HeadlessSway(Options options) {
  error_ = skipReason();
  if (!error_.empty()) return;
  // Changing to another user and handing over the folder both need root. This is an error rather
  // than a skip reason, so a test fails on it instead of skipping.
  if (geteuid() != 0) {
    error_ = "the headless sway is started as nobody, which needs root";
    return;
  }
  dir_ = makeOwnedTempFolder(kDirPrefix);
  if (dir_.empty()) {
    error_ = "cannot make a temporary directory for sway";
    return;
  }
  // Owned by root; nobody may read the configuration but write nothing but
  // its runtime folder.
  chmod(dir_.c_str(), 0755);
  runtimeDir_ = dir_ + "/run";
  fs::create_directories(runtimeDir_);
  const passwd* nobody = getpwnam("nobody");
  const group* nogroup = getgrnam("nogroup");
  // sway creates its sockets in this folder after it has become nobody, so the folder must belong
  // to that user before start() runs.
  if (chown(runtimeDir_.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0 ||
      chmod(runtimeDir_.c_str(), 0700) != 0) {
    error_ = "cannot hand sway's runtime folder to nobody";
    return;
  }
  ok_ = start(options);
}

std::map<std::string, std::string> HeadlessSway::environment() const {
  return {{"SWAYSOCK", swaySocket_},
          {"WAYLAND_DISPLAY", waylandDisplay_},
          {"XDG_RUNTIME_DIR", runtimeDir_},
          {"XDG_SESSION_TYPE", "wayland"},
          {"XDG_CURRENT_DESKTOP", "sway"}};
}

bool HeadlessSway::start(const Options& options) {
  std::ofstream(dir_ + "/config") << configText(options);
  chmod((dir_ + "/config").c_str(), 0644);
  TiedSpawn child;
  // setpriv sets the parent-death signal after the change of user, which
  // would otherwise clear it.
  child.argv = {"/usr/bin/setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups",
                "--pdeathsig=KILL", "/usr/bin/sway",  "--config",        dir_ + "/config"};
  // The two empty values keep sway from seeing a session this process already points at, for
  // instance after exportEnvironment() of another helper. HOME and XDG_CONFIG_HOME lead to the
  // temporary folder, away from the user's own settings.
  child.environment = clientEnvironment({{"XDG_RUNTIME_DIR", runtimeDir_},
                                         {"HOME", dir_},
                                         {"WLR_BACKENDS", "headless"},
                                         {"WLR_LIBINPUT_NO_DEVICES", "1"},
                                         {"WLR_RENDERER", "pixman"},
                                         {"WAYLAND_DISPLAY", ""},
                                         {"SWAYSOCK", ""},
                                         {"XDG_CONFIG_HOME", dir_}});
  child.stdoutPath = dir_ + "/sway.log";
  child.stderrToStdout = true;
  sway_ = spawnTied(child, error_);
  if (sway_ < 0) return false;

  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // WNOHANG returns 0 while sway runs. Once this call has reaped it the pid may be reused, so
    // sway_ goes back to -1 and the destructor leaves it alone.
    if (waitpid(sway_, &status, WNOHANG) == sway_) {
      sway_ = -1;
      error_ = "sway ended at start-up:\n" + logTail();
      return false;
    }
    std::error_code ec;
    std::string ipc, wayland;
    for (const auto& entry : fs::directory_iterator(runtimeDir_, ec)) {
      std::string name = entry.path().filename().string();
      if (name.rfind("sway-ipc.", 0) == 0) ipc = entry.path().string();
      // The lock file lies beside the socket: of "wayland-1" and "wayland-1.lock" only the first
      // is a display name. The IPC socket is kept as a full path, the Wayland one as a bare name
      // that clients look up in XDG_RUNTIME_DIR.
      if (name.rfind("wayland-", 0) == 0 && name.find(".lock") == std::string::npos) {
        wayland = name;
      }
    }
    if (!ipc.empty() && !wayland.empty()) {
      // Both members must be set before the probe below, because swaymsg() passes swaySocket_ on
      // its command line and takes its environment from environment(). If the probe fails, the
      // next round finds and sets them again.
      swaySocket_ = ipc;
      waylandDisplay_ = wayland;
      // The socket exists before sway answers on it: ready once it does.
      if (swaymsg({"-t", "get_version"}).find("\"sway\"") != std::string::npos) return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // sway_ stays set on a timeout, so the destructor still ends the process.
  error_ = "sway (its IPC socket answering and its Wayland socket) was not ready within " +
           std::to_string(kStartDeadline.count()) + " s:\n" + logTail();
  return false;
}

void HeadlessSway::exportEnvironment() {
  for (const auto& [name, value] : environment()) {
    // Only the first call records the old value; a second call would otherwise save this sway's
    // own settings as the ones to restore. An empty optional means the variable was unset, which
    // differs from set but empty.
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
}

std::string HeadlessSway::logTail() const {
  std::string text = readAll(dir_ + "/sway.log");
  if (text.size() > 3000) text = text.substr(text.size() - 3000);
  return "--- sway\n" + text;
}

// sway is ended before its folder is removed, so it no longer writes there. Setting
// TAVELO_KEEP_SWAY_DIR to any value, even an empty one, keeps the folder and its log.
HeadlessSway::~HeadlessSway() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  if (sway_ > 0) endTied(sway_);
  if (!dir_.empty() && !getenv("TAVELO_KEEP_SWAY_DIR")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

pid_t HeadlessSway::spawn(const std::vector<std::string>& argv,
                          const std::string& stdoutPath) const {
  TiedSpawn child;
  child.argv = argv;
  child.environment = clientEnvironment(environment());
  child.stdoutPath = stdoutPath;
  if (stdoutPath.empty()) child.stdoutFd = 2;
  // The reason for a failed start is dropped; callers see only the negative pid.
  std::string ignored;
  return spawnTied(child, ignored);
}

std::string HeadlessSway::fileInFolder(const std::string& name) const { return dir_ + "/" + name; }

std::string HeadlessSway::output(const std::vector<std::string>& argv) const {
  // The counter is shared by all instances in the process and gives each call a file of its own:
  // output-1.txt, output-2.txt and so on.
  static std::atomic<int> counter{0};
  std::string file = dir_ + "/output-" + std::to_string(++counter) + ".txt";
  pid_t pid = spawn(argv, file);
  if (pid < 0) return {};
  // Waiting before reading works because the output goes to a file, which does not fill up and
  // block the client as a pipe would. The exit status is ignored, so a failed client's text is
  // returned too.
  waitpid(pid, nullptr, 0);
  std::string text = readAll(file);
  std::error_code ec;
  fs::remove(file, ec);
  return text;
}

std::string HeadlessSway::swaymsg(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"/usr/bin/swaymsg", "-s", swaySocket_};
  argv.insert(argv.end(), args.begin(), args.end());
  return output(argv);
}

}  // namespace tavelo::testing
