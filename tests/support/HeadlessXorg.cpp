/*
 * Runs Xorg with the dummy driver on a display number of its own and starts clients against it.
 * The constructor writes the configuration into a temporary folder and tries display numbers
 * through startOn() until one server accepts a connection. Only then are pid_, number_ and
 * display_ set, so ok() depends on a finished start; otherwise error_ holds the last failure.
 * run() and output() start clients with DISPLAY set to that server, and the destructor stops it
 * before removing the folder.
 */
#include "support/HeadlessXorg.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstring>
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

const char* const kXorg = "/usr/bin/Xorg";

std::vector<std::string> driverDirs() {
  return {"/usr/lib/xorg/modules/drivers", "/usr/lib64/xorg/modules/drivers",
          "/usr/local/lib/xorg/modules/drivers"};
}

// Either trace is enough: for 41 that is /tmp/.X11-unix/X41 or /tmp/.X41-lock. This only filters
// out numbers already in use; a race after the check is settled by ownsLock().
bool displayTaken(int n) {
  std::error_code ec;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec) ||
         fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec);
}

// Xorg writes its pid, as text, into /tmp/.X<n>-lock.
bool ownsLock(int n, pid_t pid) {
  std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
  long owner = 0;
  // A missing or unreadable lock makes the extraction fail and counts as not ours; >> skips blanks
  // before the number.
  return static_cast<bool>(lock >> owner) && owner == pid;
}

// The same server settings as the run command's headless desktop, read from
// the one file that holds them; only the first monitor's mode is the test's.
std::string config(const HeadlessXorg::Options& o) {
  std::ifstream in(TAVELO_XORG_DUMMY_CONF);
  if (!in) return {};
  std::ostringstream file;
  file << in.rdbuf();
  std::string text = file.str();
  const std::string modes = "Modes \"1920x1080\"";
  auto at = text.find(modes);
  // An unreadable file and one without the expected mode both give an empty text, which the
  // constructor reports as an error. For 800 by 600 the first match becomes Modes "800x600"; later
  // ones stay as they are.
  if (at == std::string::npos) return {};
  text.replace(at, modes.size(),
               "Modes \"" + std::to_string(o.width) + "x" + std::to_string(o.height) + "\"");
  return text;
}

// Xorg's start-up under a load average of 30 takes far longer than its
// usual second.
constexpr std::chrono::seconds kStartDeadline{90};

// The environment of this process with DISPLAY replaced.
std::vector<std::string> envWithDisplay(const std::string& display) {
  std::vector<std::string> env;
  for (const auto& e : currentEnvironment()) {
    // Matching at position 0 leaves WAYLAND_DISPLAY= and other names that merely end in DISPLAY in
    // place.
    if (e.rfind("DISPLAY=", 0) != 0) env.push_back(e);
  }
  env.push_back("DISPLAY=" + display);
  return env;
}

}  // namespace

bool HeadlessXorg::inCI() {
  const char* ci = getenv("CI");
  return ci != nullptr && (std::strcmp(ci, "true") == 0 || std::strcmp(ci, "1") == 0);
}

std::string HeadlessXorg::skipReason() {
  if (access(kXorg, X_OK) != 0) {
    return std::string("no X server here: ") + kXorg +
           " is missing (Debian package xserver-xorg-core)";
  }
  for (const auto& dir : driverDirs()) {
    std::error_code ec;
    if (fs::exists(dir + "/dummy_drv.so", ec)) return {};
  }
  return "no dummy video driver for Xorg here (Debian package xserver-xorg-video-dummy)";
}

HeadlessXorg::HeadlessXorg(Options options) {
  if (!skipReason().empty()) {
    error_ = skipReason();
    return;
  }
  dir_ = makeOwnedTempFolder("tavelo-xorg-");
  if (dir_.empty()) {
    error_ = "cannot make a temporary directory for Xorg";
    return;
  }
  fs::create_directories(dir_ + "/conf.d");
  std::string text = config(options);
  if (text.empty()) {
    error_ = std::string("cannot read the server settings in ") + TAVELO_XORG_DUMMY_CONF;
    return;
  }
  std::ofstream(dir_ + "/xorg.conf") << text;

  // Parallel test processes race for numbers: a number whose lock another
  // server took first makes ours exit at once, and we move on to the next.
  int first = 40 + static_cast<int>(getpid() % 100);
  int attempts = 0;
  for (int n = first; n < first + 200 && attempts < 8; ++n) {
    if (displayTaken(n)) continue;
    ++attempts;
    if (startOn(n, options)) return;
  }
  if (error_.empty()) error_ = "no free X display number found";
}

bool HeadlessXorg::startOn(int number, const Options&) {
  std::string name = ":" + std::to_string(number);
  std::string log = dir_ + "/Xorg.log";
  TiedSpawn child;
  // Without -noreset the server would reset itself when its last client disconnects, which the
  // probe connection below already does.
  child.argv = {
      kXorg,      name,        "-config", dir_ + "/xorg.conf", "-configdir", dir_ + "/conf.d",
      "-noreset", "-nolisten", "tcp",     "-logfile",          log};
  child.environment = currentEnvironment();
  child.stdoutPath = dir_ + "/Xorg.out";
  child.stderrToStdout = true;
  pid_t pid = spawnTied(child, error_);
  if (pid < 0) return false;

  auto deadline = std::chrono::steady_clock::now() + kStartDeadline;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      error_ = "Xorg " + name + " exited at start-up:\n" + logTail();
      return false;
    }
    // Another process may have started a server on the same number a moment
    // before ours: only a server whose lock file names our child is ours.
    bool up = ownsLock(number, pid);
    if (up) {
      int screen = 0;
      // xcb_connect returns an object even on failure, so the error is asked for separately and
      // the connection is released in both cases.
      xcb_connection_t* c = xcb_connect(name.c_str(), &screen);
      up = xcb_connection_has_error(c) == 0;
      xcb_disconnect(c);
    }
    if (up) {
      pid_ = pid;
      number_ = number;
      display_ = name;
      // An earlier attempt on another number may have left its failure here.
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  // pid_ is not set yet, so the destructor would not know this child; it has to be ended here
  // before the next number is tried.
  endTied(pid, 0ms);
  error_ = "Xorg " + name + " did not accept clients within " +
           std::to_string(kStartDeadline.count()) + " s:\n" + logTail();
  return false;
}

std::string HeadlessXorg::logTail() const {
  std::string text;
  for (const char* file : {"/Xorg.out", "/Xorg.log"}) {
    std::ifstream in(dir_ + file);
    std::stringstream s;
    s << in.rdbuf();
    text += s.str();
  }
  // The log file comes last in the text, so once it exceeds 3000 bytes nothing of Xorg.out is left
  // in the tail.
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

void HeadlessXorg::stop() {
  if (pid_ <= 0) return;
  endTied(pid_);
  pid_ = -1;
}

HeadlessXorg::~HeadlessXorg() {
  stop();
  if (!dir_.empty() && !getenv("TAVELO_KEEP_XORG_DIR")) {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
}

int HeadlessXorg::run(const std::vector<std::string>& argv) const {
  TiedSpawn child;
  child.argv = argv;
  child.environment = envWithDisplay(display_);
  child.stdoutFd = 2;
  std::string ignored;
  pid_t pid = spawnTied(child, ignored);
  if (pid < 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  // A client killed by a signal has no exit status and gives -1, the same as one that could not be
  // started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HeadlessXorg::output(const std::vector<std::string>& argv) const {
  int fds[2];
  // Close-on-exec keeps other programs started meanwhile from inheriting the write end, which
  // would hold back the end of file.
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  TiedSpawn child;
  child.argv = argv;
  child.environment = envWithDisplay(display_);
  child.stdoutFd = fds[1];
  std::string ignored;
  pid_t pid = spawnTied(child, ignored);
  // The parent's copy of the write end must be closed before reading, or read() would never report
  // the end.
  close(fds[1]);
  std::string text;
  if (pid > 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    // Reaped only after the pipe is drained: a client with more output than the pipe holds would
    // block, and waiting first would hang.
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return text;
}

}  // namespace tavelo::testing
