#include "support/HeadlessXorg.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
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

extern char** environ;

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const char* const kXorg = "/usr/bin/Xorg";

std::vector<std::string> driverDirs() {
  return {"/usr/lib/xorg/modules/drivers", "/usr/lib64/xorg/modules/drivers",
          "/usr/local/lib/xorg/modules/drivers"};
}

bool displayTaken(int n) {
  std::error_code ec;
  return fs::exists("/tmp/.X11-unix/X" + std::to_string(n), ec) ||
         fs::exists("/tmp/.X" + std::to_string(n) + "-lock", ec);
}

// Xorg writes its pid, as text, into /tmp/.X<n>-lock.
bool ownsLock(int n, pid_t pid) {
  std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
  long owner = 0;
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
  if (at == std::string::npos) return {};
  text.replace(at, modes.size(),
               "Modes \"" + std::to_string(o.width) + "x" + std::to_string(o.height) + "\"");
  return text;
}

std::vector<char*> cArgs(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const auto& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

// The environment of this process with DISPLAY replaced.
std::vector<std::string> envWithDisplay(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::strncmp(*e, "DISPLAY=", 8) != 0) env.emplace_back(*e);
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
  std::string tmpl = (fs::temp_directory_path() / "tavelo-xorg-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    error_ = "cannot make a temporary directory for Xorg";
    return;
  }
  dir_ = tmpl;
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
  std::vector<std::string> argv = {
      kXorg,      name,        "-config", dir_ + "/xorg.conf", "-configdir", dir_ + "/conf.d",
      "-noreset", "-nolisten", "tcp",     "-logfile",          log};
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::string out = dir_ + "/Xorg.out";
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  auto args = cArgs(argv);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, kXorg, &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    error_ = std::string("cannot run Xorg: ") + std::strerror(rc);
    return false;
  }

  auto deadline = std::chrono::steady_clock::now() + 10s;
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
      xcb_connection_t* c = xcb_connect(name.c_str(), &screen);
      up = xcb_connection_has_error(c) == 0;
      xcb_disconnect(c);
    }
    if (up) {
      pid_ = pid;
      number_ = number;
      display_ = name;
      error_.clear();
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  error_ = "Xorg " + name + " did not accept clients within 10 s:\n" + logTail();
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
  return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
}

void HeadlessXorg::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  auto deadline = std::chrono::steady_clock::now() + 5s;
  bool reaped = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
      reaped = true;
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  if (!reaped) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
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
  if (argv.empty()) return -1;
  auto env = envWithDisplay(display_);
  auto envp = cArgs(env);
  auto args = cArgs(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, 2, 1);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string HeadlessXorg::output(const std::vector<std::string>& argv) const {
  if (argv.empty()) return {};
  int fds[2];
  if (pipe(fds) != 0) return {};
  auto env = envWithDisplay(display_);
  auto envp = cArgs(env);
  auto args = cArgs(argv);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  std::string text;
  if (rc == 0) {
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
  }
  close(fds[0]);
  return text;
}

}  // namespace tavelo::testing
