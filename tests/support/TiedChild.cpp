#include "support/TiedChild.h"

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

constexpr const char* kOwnerVariable = "TAVELO_TEST_OWNER";

// Field 22 of /proc/<pid>/stat, the start time in clock ticks since boot;
// empty when there is no such process.
std::string startTime(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name (field 2) may hold spaces and parentheses: count from
  // the last ')'.
  auto end = stat.rfind(')');
  if (end == std::string::npos) return {};
  std::istringstream fields(stat.substr(end + 1));
  std::string field;
  for (int i = 3; i <= 22 && fields >> field; ++i) {
    if (i == 22) return field;
  }
  return {};
}

// One fork, prepared by the caller so that the child does nothing between
// fork and exec that is not async-signal-safe.
struct Request {
  std::vector<char*> argv;
  std::vector<char*> envp;
  const char* stdoutPath = nullptr;
  int stdoutFd = -1;
  bool stderrToStdout = false;
  bool searchPath = false;
  bool pinned = false;
  cpu_set_t cpus{};
  pid_t parent = 0;
  // Written by the launcher thread.
  pid_t pid = -1;
  int error = 0;
  bool done = false;
};

[[noreturn]] void runChild(const Request& r) {
  // SIGKILL when the launcher thread (alive as long as the test) dies; a
  // parent already gone before this line would never send it.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != r.parent) _exit(127);
  setpgid(0, 0);
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  signal(SIGPIPE, SIG_DFL);
  int in = open("/dev/null", O_RDONLY);
  if (in >= 0 && in != 0) {
    dup2(in, 0);
    close(in);
  }
  if (r.stdoutFd >= 0) {
    dup2(r.stdoutFd, 1);
  } else if (r.stdoutPath != nullptr) {
    int out = open(r.stdoutPath, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0) _exit(127);
    dup2(out, 1);
    if (out != 1) close(out);
  }
  if (r.stderrToStdout) dup2(1, 2);
  // Before exec, so that no thread of the program ever runs elsewhere.
  if (r.pinned && sched_setaffinity(0, sizeof r.cpus, &r.cpus) != 0) _exit(127);
  if (r.searchPath) {
    execvpe(r.argv[0], r.argv.data(), r.envp.data());
  } else {
    execve(r.argv[0], r.argv.data(), r.envp.data());
  }
  _exit(127);
}

// The thread every child is forked from. Never ends: the parent-death signal
// of every child is bound to it.
class Launcher {
 public:
  static Launcher& get() {
    // Leaked on purpose: it must outlive every static that stops children.
    static Launcher* launcher = new Launcher;
    return *launcher;
  }

  void run(Request& request) {
    std::unique_lock lock(mutex_);
    queue_.push_back(&request);
    changed_.notify_all();
    changed_.wait(lock, [&] { return request.done; });
  }

 private:
  Launcher() {
    std::thread([this] { loop(); }).detach();
  }

  void loop() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return !queue_.empty(); });
      Request* r = queue_.front();
      queue_.pop_front();
      pid_t pid = fork();
      if (pid == 0) runChild(*r);
      r->pid = pid;
      r->error = pid < 0 ? errno : 0;
      r->done = true;
      changed_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Request*> queue_;
};

std::vector<char*> cStrings(const std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (const auto& s : strings) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::string ownerMark() {
  static const std::string mark = std::to_string(getpid()) + ":" + startTime(getpid());
  return mark;
}

bool ownerStillRuns(const std::string& mark) {
  auto colon = mark.find(':');
  if (colon == std::string::npos) return false;
  pid_t owner = static_cast<pid_t>(std::strtol(mark.c_str(), nullptr, 10));
  return owner > 0 && startTime(owner) == mark.substr(colon + 1);
}

std::vector<std::string> currentEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  return env;
}

int killLeftovers() {
  const std::string prefix = std::string(kOwnerVariable) + "=";
  const std::string mine = ownerMark();
  int killed = 0;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return 0;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    if (pid <= 0 || *end != '\0' || pid == getpid()) continue;
    std::ifstream in(std::string("/proc/") + entry->d_name + "/environ");
    std::string variable;
    std::string mark;
    while (std::getline(in, variable, '\0')) {
      if (variable.rfind(prefix, 0) == 0) mark = variable.substr(prefix.size());
    }
    if (mark.empty() || mark == mine) continue;
    if (mark.find(':') == std::string::npos || ownerStillRuns(mark)) continue;
    if (kill(static_cast<pid_t>(pid), SIGKILL) == 0) ++killed;
  }
  closedir(proc);
  return killed;
}

int lastAllowedCpu() {
  cpu_set_t mine;
  if (sched_getaffinity(0, sizeof mine, &mine) != 0) return -1;
  int last = -1;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &mine)) last = c;
  }
  return last;
}

pid_t spawnTied(const TiedSpawn& spawn, std::string& error) {
  static std::once_flag swept;
  std::call_once(swept, [] { killLeftovers(); });
  if (spawn.argv.empty()) {
    error = "nothing to run";
    return -1;
  }
  std::vector<std::string> env;
  const std::string prefix = std::string(kOwnerVariable) + "=";
  for (const auto& e : spawn.environment) {
    if (e.rfind(prefix, 0) != 0) env.push_back(e);
  }
  env.push_back(prefix + ownerMark());
  Request request;
  auto argv = spawn.argv;
  request.argv = cStrings(argv);
  request.envp = cStrings(env);
  request.stdoutFd = spawn.stdoutFd;
  request.stdoutPath = spawn.stdoutPath.empty() ? nullptr : spawn.stdoutPath.c_str();
  request.stderrToStdout = spawn.stderrToStdout;
  request.searchPath = argv[0].find('/') == std::string::npos;
  CPU_ZERO(&request.cpus);
  for (int cpu : spawn.cpus) {
    if (cpu < 0 || cpu >= CPU_SETSIZE) {
      error = "cannot start " + argv[0] + " on CPU " + std::to_string(cpu);
      return -1;
    }
    CPU_SET(cpu, &request.cpus);
    request.pinned = true;
  }
  request.parent = getpid();
  Launcher::get().run(request);
  if (request.pid < 0) {
    error = "cannot start " + argv[0] + ": " + std::strerror(request.error);
    return -1;
  }
  return request.pid;
}

int endTied(pid_t pid, std::chrono::milliseconds grace) {
  if (pid <= 0) return -1;
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);
  int status = 0;
  auto deadline = std::chrono::steady_clock::now() + grace;
  pid_t reaped = 0;
  while ((reaped = waitpid(pid, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(10ms);
  }
  // What the child started may still run in its group: that goes too.
  kill(-pid, SIGKILL);
  if (reaped == 0) {
    kill(pid, SIGKILL);
    reaped = waitpid(pid, &status, 0);
  }
  return reaped == pid ? status : -1;
}

}  // namespace tavelo::testing
