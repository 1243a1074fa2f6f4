/*
 * Runs a private desktop session for tests in a temporary folder: a D-Bus daemon, PipeWire,
 * WirePlumber and a headless Mutter, started in that order because the later ones connect to the
 * earlier. The constructor does the whole start-up through launch, which records each pid in
 * children_, and waitFor, which polls until a service answers. A failure leaves its reason in
 * error_ and stops what was running. Client programs started with spawn, run or output get the
 * same session environment but are not recorded, and the destructor restores exported variables
 * before it stops the session.
 */
#include "support/HeadlessMutter.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "support/OwnedTempFolder.h"
#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// skipReason looks for exactly these paths, and start and startPipeWire launch the same ones, so
// the lists must change together.
const char* const kPrograms[] = {"/usr/bin/dbus-daemon", "/usr/bin/pipewire",
                                 "/usr/bin/wireplumber", "/usr/bin/mutter"};

// Mutter's start-up under a load average of 30 takes tens of seconds (seen:
// 15 s was not enough while builds and fuzzers ran beside).
constexpr std::chrono::seconds kStartDeadline{120};

// This process's environment with the session's variables put in, and the
// desktop variables of the developer's own session taken out.
std::vector<std::string> sessionEnvironment(const std::map<std::string, std::string>& vars) {
  std::vector<std::string> env;
  for (const auto& entry : currentEnvironment()) {
    std::string name = entry.substr(0, entry.find('='));
    // Names that vars will set are dropped here first; otherwise the child would get two entries
    // of one name, and getenv usually finds the earlier, inherited one.
    if (vars.count(name) || name == "DISPLAY" || name == "PIPEWIRE_REMOTE" ||
        name == "PIPEWIRE_RUNTIME_DIR") {
      continue;
    }
    env.push_back(entry);
  }
  for (const auto& [name, value] : vars) env.push_back(name + "=" + value);
  return env;
}

// Asks the bus at the given address whether a name is taken. A failed connection or call counts as
// no, so waitFor can use this as a poll while the services are still coming up.
bool hasOwner(const std::string& address, const char* name) {
  GError* error = nullptr;
  // Opens a connection of its own instead of the shared session one, which would follow this
  // process's environment and not the given address.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) {
    g_clear_error(&error);
    return false;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
      g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr,
      &error);
  gboolean owned = FALSE;
  if (reply != nullptr) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  g_clear_error(&error);
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
  return owned != FALSE;
}

// The parent's pid from /proc/<pid>/stat (field 4, after the command name,
// which may hold spaces and parentheses); -1 when unknown.
pid_t parentOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The last parenthesis ends the name whatever the name holds. In "42 (a) b) S 7 1" the state
  // letter is two characters after it and the parent's pid, 7, begins four after it.
  auto end = stat.rfind(')');
  if (end == std::string::npos || end + 4 >= stat.size()) return -1;
  return static_cast<pid_t>(std::strtol(stat.c_str() + end + 4, nullptr, 10));
}

}  // namespace

std::string HeadlessMutter::skipReason() {
  for (const char* program : kPrograms) {
    if (access(program, X_OK) != 0) {
      return std::string("no headless GNOME session here: ") + program +
             " is missing (scripts/install-deps.sh installs it)";
    }
  }
  return {};
}

HeadlessMutter::HeadlessMutter(Options options) {
  error_ = skipReason();
  if (!error_.empty()) return;
  dir_ = makeOwnedTempFolder("tavelo-mutter-");
  if (dir_.empty()) {
    error_ = "cannot make a temporary directory for Mutter";
    return;
  }
  runtimeDir_ = dir_ + "/run";
  fs::create_directories(runtimeDir_);
  // The XDG rules want the runtime directory open to its owner alone, and create_directories
  // leaves the mode to the umask.
  chmod(runtimeDir_.c_str(), 0700);
  busAddress_ = "unix:path=" + dir_ + "/bus";
  // The pid keeps the names apart when several test processes run at once.
  waylandDisplay_ = "tavelo-wayland-" + std::to_string(getpid());
  cpus_ = options.cpus;
  ok_ = start(options);
  if (!ok_) stopAll();
}

std::map<std::string, std::string> HeadlessMutter::environment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", busAddress_},
          {"XDG_RUNTIME_DIR", runtimeDir_},
          {"WAYLAND_DISPLAY", waylandDisplay_},
          {"GSETTINGS_BACKEND", "memory"},
          {"XDG_SESSION_TYPE", "wayland"}};
}

pid_t HeadlessMutter::launch(const std::vector<std::string>& argv, const std::string& logName,
                             const std::map<std::string, std::string>& extra, bool pinned) {
  auto vars = environment();
  // The extras come second so that they can replace a session default, as start does with
  // GSETTINGS_BACKEND.
  for (const auto& [name, value] : extra) vars[name] = value;
  TiedSpawn child;
  child.argv = argv;
  child.environment = sessionEnvironment(vars);
  child.stdoutPath = dir_ + "/" + logName + ".log";
  child.stderrToStdout = true;
  if (pinned) child.cpus = cpus_;
  pid_t pid = spawnTied(child, error_);
  if (pid > 0) children_.push_back(pid);
  return pid;
}

// Polls every 20 ms until ready() holds, the child ends or the deadline passes. Looking at the
// child first reports a crash at once, with the logs, and does not sit out the full deadline.
bool HeadlessMutter::waitFor(const std::string& what, pid_t child,
                             const std::function<bool()>& ready) {
  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(child, &status, WNOHANG) == child) {
      // waitpid has reaped the child, so its pid may be given to another process; left in the
      // list, stopAll would act on it later.
      children_.erase(std::remove(children_.begin(), children_.end(), child), children_.end());
      error_ = what + " ended at start-up:\n" + logTail();
      return false;
    }
    if (ready()) return true;
    std::this_thread::sleep_for(20ms);
  }
  error_ = what + " was not ready within " + std::to_string(kStartDeadline.count()) + " s:\n" +
           logTail();
  return false;
}

// Brings the services up in order, each waited for before the next that needs it. Returning false
// is enough on failure, as the constructor then stops whatever has started.
bool HeadlessMutter::start(const Options& options) {
  std::error_code ec;
  pid_t bus = launch({"/usr/bin/dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
                      "--nofork", "--nosyslog", "--address=" + busAddress_},
                     "dbus");
  if (bus < 0 ||
      !waitFor("dbus-daemon (its socket)", bus, [&] { return fs::exists(dir_ + "/bus", ec); })) {
    return false;
  }
  if (!startPipeWire()) return false;
  std::vector<std::string> argv = {"/usr/bin/mutter", "--headless", "--wayland",
                                   "--wayland-display=" + waylandDisplay_};
  if (!options.xwayland) argv.push_back("--no-x11");
  // A width of 1280 and a height of 720 give "1280x720"; if either is zero or less, Mutter starts
  // with no virtual monitor.
  if (options.width > 0 && options.height > 0) {
    argv.push_back("--virtual-monitor");
    argv.push_back(std::to_string(options.width) + "x" + std::to_string(options.height));
  }
  std::map<std::string, std::string> settings;
  if (options.logicalLayout) {
    // The keyfile backend reads $XDG_CONFIG_HOME/glib-2.0/settings/keyfile;
    // a folder of the session's own, so that no monitors.xml of the
    // developer's is read either.
    std::string config = dir_ + "/config";
    fs::create_directories(config + "/glib-2.0/settings", ec);
    std::ofstream(config + "/glib-2.0/settings/keyfile")
        << "[org/gnome/mutter]\nexperimental-features=['scale-monitor-framebuffer']\n";
    // These go to Mutter alone: environment() still names the memory backend for the clients.
    settings = {{"GSETTINGS_BACKEND", "keyfile"}, {"XDG_CONFIG_HOME", config}};
  }
  pid_t mutter = launch(argv, "mutter", settings, true);
  if (mutter < 0) return false;
  // Set before the wait because processes(), and through it pinTo, finds Mutter by this pid.
  mutter_ = mutter;
  bool up = waitFor(
      "mutter (its Wayland socket and its ScreenCast, RemoteDesktop and "
      "DisplayConfig services on the bus)",
      mutter, [&] {
        // The socket file is tested first, so the bus is not asked at all until it exists. All
        // four conditions must hold in the same poll.
        return fs::exists(runtimeDir_ + "/" + waylandDisplay_, ec) &&
               hasOwner(busAddress_, "org.gnome.Mutter.ScreenCast") &&
               hasOwner(busAddress_, "org.gnome.Mutter.RemoteDesktop") &&
               hasOwner(busAddress_, "org.gnome.Mutter.DisplayConfig");
      });
  // Mutter's EGL start has moved its main thread (see pinTo).
  if (up && !cpus_.empty()) pinTo(cpus_);
  if (up && options.xwayland) {
    // Mutter picks a free number and says which: "Using public X11 display :N".
    std::ifstream in(dir_ + "/mutter.log");
    std::string line;
    while (std::getline(in, line)) {
      auto at = line.find("Using public X11 display ");
      if (at == std::string::npos) continue;
      // 25 is the length of the phrase searched for. What follows is cut at the first comma, or
      // kept whole without one, so ":1, more" gives ":1". The loop reads on, so the last such line
      // counts.
      std::string rest = line.substr(at + 25);
      x11Display_ = rest.substr(0, rest.find(','));
    }
    if (x11Display_.empty()) {
      error_ = "mutter named no X11 display:\n" + logTail();
      return false;
    }
  }
  return up;
}

bool HeadlessMutter::startPipeWire() {
  std::error_code ec;
  // On a restart the old socket file could still be there, and waitFor would take it for the new
  // daemon's.
  fs::remove(runtimeDir_ + "/pipewire-0", ec);
  fs::remove(runtimeDir_ + "/pipewire-0.lock", ec);
  pipewire_ = launch({"/usr/bin/pipewire"}, "pipewire", {}, true);
  if (pipewire_ < 0 || !waitFor("pipewire (its socket pipewire-0)", pipewire_,
                                [&] { return fs::exists(runtimeDir_ + "/pipewire-0", ec); })) {
    return false;
  }
  wireplumber_ = launch({"/usr/bin/wireplumber"}, "wireplumber", {}, true);
  // Nothing is waited for here: success means only that WirePlumber was launched, not that it is
  // ready.
  return wireplumber_ > 0;
}

// Replaces PipeWire and WirePlumber while the bus and Mutter keep running. WirePlumber, the
// client, is stopped before its server, and both pids leave children_ so that they are not stopped
// a second time.
bool HeadlessMutter::restartPipeWire() {
  for (pid_t pid : {wireplumber_, pipewire_}) {
    if (pid <= 0) continue;
    stop(pid);
    children_.erase(std::remove(children_.begin(), children_.end(), pid), children_.end());
  }
  return startPipeWire();
}

std::vector<pid_t> HeadlessMutter::processes() const {
  std::vector<pid_t> out;
  if (mutter_ > 0) out.push_back(mutter_);
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    std::string name = entry.path().filename().string();
    // Only the all-digit entries of /proc are processes; the check also keeps stol from throwing
    // on the others.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = static_cast<pid_t>(std::stol(name));
    // Direct children only; a grandchild of Mutter is not found.
    if (mutter_ > 0 && parentOf(pid) == mutter_) out.push_back(pid);
  }
  for (pid_t pid : {pipewire_, wireplumber_}) {
    if (pid > 0) out.push_back(pid);
  }
  return out;
}

// Limits the session's processes to the given CPUs, or frees them to use every configured one when
// the list is empty. The choice is kept in cpus_, so a later restartPipeWire launches with it too.
void HeadlessMutter::pinTo(const std::vector<int>& cpus) {
  cpus_ = cpus;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus.empty()) {
    for (int c = 0; c < static_cast<int>(sysconf(_SC_NPROCESSORS_CONF)) && c < CPU_SETSIZE; ++c) {
      CPU_SET(c, &set);
    }
  }
  for (int c : cpus) {
    if (c >= 0 && c < CPU_SETSIZE) CPU_SET(c, &set);
  }
  for (pid_t pid : processes()) {
    std::error_code ec;
    // Affinity belongs to a thread, not a process, so each existing thread is set by itself;
    // threads made later inherit from the one that creates them. A process that has ended simply
    // has no task folder to walk.
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
      sched_setaffinity(static_cast<pid_t>(std::stol(task.path().filename().string())), sizeof set,
                        &set);
    }
  }
}

std::string HeadlessMutter::x11Authority() const {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(runtimeDir_, ec)) {
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (entry.path().filename().string().rfind(".mutter-Xwaylandauth.", 0) == 0) {
      return entry.path().string();
    }
  }
  return {};
}

void HeadlessMutter::exportEnvironment() {
  for (const auto& [name, value] : environment()) {
    // Only the first call saves a value. A second call would otherwise record the session's own
    // settings as the ones to restore. An empty optional marks a variable that was not set, which
    // the destructor then removes.
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    setenv(name.c_str(), value.c_str(), 1);
  }
}

std::string HeadlessMutter::logTail() const {
  std::string text;
  for (const char* name : {"dbus", "pipewire", "wireplumber", "mutter"}) {
    std::ifstream in(dir_ + "/" + name + ".log");
    std::stringstream s;
    s << in.rdbuf();
    std::string part = s.str();
    // At most the last 1500 bytes of each log, so one talkative service cannot crowd out the
    // others.
    if (part.size() > 1500) part = part.substr(part.size() - 1500);
    if (!part.empty()) text += std::string("--- ") + name + "\n" + part;
  }
  return text;
}

void HeadlessMutter::stopAll() {
  // Mutter first, the bus last: each may still speak to the ones started
  // before it while it shuts down.
  for (auto it = children_.rbegin(); it != children_.rend(); ++it) stop(*it);
  // With the list empty, a second call does nothing; the destructor makes one after a failed
  // start.
  children_.clear();
  mutter_ = pipewire_ = wireplumber_ = -1;
}

void HeadlessMutter::stop(pid_t pid) { endTied(pid); }

HeadlessMutter::~HeadlessMutter() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
  stopAll();
  // Setting this variable, even to nothing, keeps the folder and its logs for a look afterwards.
  // dir_ is empty when the constructor gave up before making one.
  if (!dir_.empty() && !getenv("TAVELO_KEEP_MUTTER_DIR")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

// Starts a client in the session and hands its pid to the caller, who has to wait for it: it is
// not put in children_, so stopAll leaves it alone. The reason for a failed start is dropped.
pid_t HeadlessMutter::spawn(const std::vector<std::string>& argv,
                            const std::string& stdoutPath) const {
  TiedSpawn child;
  child.argv = argv;
  child.environment = sessionEnvironment(environment());
  child.stdoutPath = stdoutPath;
  // Without a file, what the client prints goes to the test's stderr.
  if (stdoutPath.empty()) child.stdoutFd = 2;
  std::string ignored;
  return spawnTied(child, ignored);
}

int HeadlessMutter::run(const std::vector<std::string>& argv) const {
  pid_t pid = spawn(argv);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A client ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HeadlessMutter::output(const std::vector<std::string>& argv) const {
  // The name is the same for each call in this process, so two calls must not overlap.
  std::string file = dir_ + "/output-" + std::to_string(getpid()) + ".txt";
  pid_t pid = spawn(argv, file);
  if (pid < 0) return {};
  // The file is read only once the client has ended, so its output is complete. The exit status is
  // not passed on; a caller who needs it can use run.
  waitpid(pid, nullptr, 0);
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  std::error_code ec;
  fs::remove(file, ec);
  return s.str();
}

}  // namespace tavelo::testing
