/*
 * Starts a program with fork and exec in its own process group, follows it until it ends, and
 * reads CPU time and memory use from /proc. The constructor does its allocating before the fork,
 * then blocks until the exec has gone through or its errno has come back, so started() is settled
 * on return. Both running() and stop() can collect the exit status, and reap() records it. Ending
 * goes through stop(), which clears pid_, so a caller measuring a child needs its pid before that.
 */
#include "e2e/harness/ChildProcess.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace tavelo::testing {

namespace {

// The pointers lead into the given strings, so that vector must stay alive and unchanged until the
// exec. The closing null is how exec finds the end of the list.
std::vector<char*> cStrings(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argvIn, const Options& options) {
  if (argvIn.empty()) {
    error_ = "nothing to run";
    return;
  }
  std::vector<std::string> argv = argvIn;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string entry(*e);
    std::string key = entry.substr(0, entry.find('='));
    bool drop = options.env.count(key) != 0;
    for (const auto& u : options.unset) drop |= u == key;
    if (!drop) env.push_back(entry);
  }
  // Overrides come last, after inherited entries of the same name were dropped, so each name
  // appears once. A name in both unset and env therefore ends up set.
  for (const auto& [k, v] : options.env) env.push_back(k + "=" + v);

  std::string out = options.outputFile.empty() ? "/dev/null" : options.outputFile;
  auto args = cStrings(argv);
  auto envp = cStrings(env);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  for (int cpu : options.cpus) CPU_SET(cpu, &cpus);
  const bool pin = !options.cpus.empty();
  // A pipe that closes on exec: the child writes errno into it only when exec fails.
  int report[2];
  if (pipe2(report, O_CLOEXEC) != 0) {
    error_ = std::string("cannot make a pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Only async-signal-safe calls until exec: the parent may have threads.
    // The child dies with the test: a test that crashes leaves nothing behind.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent ended before prctl took effect, no death signal would come; a changed parent
    // pid reveals that.
    if (getppid() != parent) _exit(127);
    setpgid(0, 0);
    int in = open("/dev/null", O_RDONLY);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (in >= 0) dup2(in, 0);
    if (o >= 0) {
      dup2(o, 1);
      dup2(o, 2);
    }
    if (pin) sched_setaffinity(0, sizeof cpus, &cpus);
    // No other descriptor of the test's goes with the exec (the report pipe
    // closes on exec already): a socket or pipe the test closes is closed.
    syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // The search for args[0] uses the PATH this process inherited, not one given in envp.
    execvpe(args[0], args.data(), envp.data());
    int err = errno;
    ssize_t ignored = write(report[1], &err, sizeof err);
    (void)ignored;
    _exit(127);
  }
  // The read below sees end of file only once every write end is closed, this one included.
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    error_ = std::string("cannot fork: ") + std::strerror(errno);
    return;
  }
  // Here as well as in the child, so that the group exists before the guard
  // may need it.
  setpgid(pid, pid);
  guard_ = GroupGuard(pid);
  int err = 0;
  ssize_t n;
  do {
    n = read(report[0], &err, sizeof err);
  } while (n < 0 && errno == EINTR);
  close(report[0]);
  pid_ = pid;
  // Zero bytes means the pipe closed without an error report; a whole int is the errno of a failed
  // exec.
  if (n == static_cast<ssize_t>(sizeof err)) {
    waitpid(pid_, nullptr, 0);
    guard_.dismiss();
    pid_ = -1;
    error_ = "cannot run " + argv[0] + ": " + std::strerror(err);
  }
}

ChildProcess::~ChildProcess() { stop(); }

ChildProcess::ChildProcess(ChildProcess&& o) noexcept { *this = std::move(o); }

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    // The child held so far is ended first, since its pid is about to be overwritten.
    stop();
    pid_ = o.pid_;
    guard_ = std::move(o.guard_);
    exited_ = o.exited_;
    exitCode_ = o.exitCode_;
    signalled_ = o.signalled_;
    error_ = std::move(o.error_);
    o.pid_ = -1;
  }
  return *this;
}

void ChildProcess::reap(int status) {
  exited_ = true;
  if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    signalled_ = true;
    exitCode_ = -1;
  }
}

bool ChildProcess::running() {
  if (pid_ <= 0 || exited_) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    reap(status);
    return false;
  }
  return true;
}

int ChildProcess::waitExit(double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (running()) {
    if (std::chrono::steady_clock::now() >= deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return exitCode_;
}

int ChildProcess::stop(double graceSeconds) {
  if (pid_ <= 0) return -1;
  if (running()) {
    kill(pid_, SIGTERM);
    // waitExit also gives -1 for a child that SIGTERM killed, so running() tells that case from a
    // timeout.
    if (waitExit(graceSeconds) < 0 && running()) {
      kill(-pid_, SIGKILL);
      kill(pid_, SIGKILL);
      int status = 0;
      if (waitpid(pid_, &status, 0) == pid_) reap(status);
    }
  }
  // Whatever it started in its group goes with it.
  kill(-pid_, SIGKILL);
  guard_.dismiss();
  pid_ = -1;
  return exitCode_;
}

double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name may itself contain spaces or parentheses, as in "7 (a) b) S", so the last one is
  // taken.
  auto close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  // Fields after the name: state is 3; utime 14 and stime 15.
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

namespace {

double statusKb(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    // The file counts in kB: 51200 becomes 50.0.
    if (line.rfind(key + ":", 0) == 0) return std::stod(line.substr(key.size() + 1)) / 1024.0;
  }
  return -1;
}

}  // namespace

double processRssMb(pid_t pid) { return statusKb(pid, "VmRSS"); }
double processPeakRssMb(pid_t pid) { return statusKb(pid, "VmHWM"); }

}  // namespace tavelo::testing
