#include "platform/linux/PosixProcesses.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>

extern char** environ;

namespace tavelo::platform::linux {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// A limit that converts to the clock's duration without overflow: at most a
// year, and nothing (an immediate time-out) for NaN or a negative value.
double clampedLimit(double seconds) {
  if (!(seconds > 0)) return 0;
  return seconds < 3.2e7 ? seconds : 3.2e7;
}

// Milliseconds left until `deadline` for poll(), rounded up so that a wait
// never ends just before the deadline; 0 once it has passed.
int millisecondsLeft(SteadyTime deadline) {
  auto left = deadline - std::chrono::steady_clock::now();
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return ms > 1'000'000'000 ? 1'000'000'000 : static_cast<int>(ms);
}

// Appends what can be read now; false at end of file or on a read error.
bool readSome(int fd, std::string& out) {
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n > 0) {
      out.append(buffer, static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// After the child has exited, takes what it left in the pipe without waiting
// for descendants that may still hold the pipe open.
void drain(int fd, std::string& out) {
  int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  for (;;) {
    size_t before = out.size();
    if (!readSome(fd, out) || out.size() == before) return;
  }
}

int waitForExit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// True once the child has exited (or cannot be waited for), without reaping it.
bool hasExited(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    return errno != EINTR;
  }
  return info.si_pid == pid;
}

// glibc's own pidfd_open declaration lacks C linkage in C++ here; the system
// call is the same. -1 on kernels without it (then the exit is polled for).
int openPidFd(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

void killGroup(pid_t pid) {
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it could not get its own group
}

// The children of runs under way. A child leaves the list before it is
// reaped, so that a kill made under the lock never reaches a reused pid.
std::mutex runningMutex;
std::set<pid_t> running;

void addRunning(pid_t pid) {
  std::lock_guard lock(runningMutex);
  running.insert(pid);
}

void removeRunning(pid_t pid) {
  std::lock_guard lock(runningMutex);
  running.erase(pid);
}

// Starts `program` with no shell: standard input and error on /dev/null,
// standard output on `stdoutFd` (/dev/null when -1), no other descriptor of
// ours inherited, and signals at their defaults and unblocked whatever our
// threads have set for themselves. `groupFlag` puts the child in a process
// group (POSIX_SPAWN_SETPGROUP) or a session (POSIX_SPAWN_SETSID) of its own.
// Returns the child's pid, or -1 when it could not be started.
pid_t spawnClean(const std::string& program, const std::vector<std::string>& arguments,
                 int stdoutFd, short groupFlag) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (stdoutFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  // Sockets of ours (the stream server's listener) must not live on in a
  // daemon that adb starts.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(
      &attributes, static_cast<short>(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | groupFlag));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int spawnError =
      ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return spawnError == 0 ? pid : -1;
}

}  // namespace

ProcessResult PosixProcesses::run(const std::string& program,
                                  const std::vector<std::string>& arguments,
                                  double timeLimitSeconds) {
  ProcessResult result;
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return result;
  Fd readEnd(pipeFds[0]);
  Fd writeEnd(pipeFds[1]);

  const SteadyTime deadline = std::chrono::steady_clock::now() +
                              std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                  std::chrono::duration<double>(clampedLimit(timeLimitSeconds)));
  pid_t pid = spawnClean(program, arguments, writeEnd.get(), POSIX_SPAWN_SETPGROUP);
  writeEnd.reset();
  if (pid < 0) return result;
  addRunning(pid);

  // The pidfd tells us when the child itself has ended even while a
  // descendant keeps the pipe open.
  Fd exitFd(openPidFd(pid));
  std::string output;
  bool pipeOpen = true;
  bool exited = false;
  for (;;) {
    if (exited) {
      if (pipeOpen) drain(readEnd.get(), output);
      break;
    }
    pollfd fds[2];
    nfds_t count = 0;
    if (pipeOpen) fds[count++] = {readEnd.get(), POLLIN, 0};
    if (exitFd.get() >= 0) fds[count++] = {exitFd.get(), POLLIN, 0};
    int timeout = millisecondsLeft(deadline);
    if (count == 0) {
      // No pidfd and the pipe is closed: look for the exit every few ms.
      exited = hasExited(pid);
      if (!exited) {
        if (timeout == 0) break;
        ::poll(nullptr, 0, timeout < 5 ? timeout : 5);
      }
      continue;
    }
    if (timeout == 0) break;  // the time limit, even for a child that never stops writing
    int ready = ::poll(fds, count, timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0) break;  // the time limit
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == readEnd.get()) {
        pipeOpen = readSome(readEnd.get(), output);
      } else {
        exited = true;
      }
    }
  }

  removeRunning(pid);
  if (!exited) {
    killGroup(pid);
    waitForExit(pid);
    result.status = ProcessResult::Status::timedOut;
    return result;
  }
  result.exitCode = waitForExit(pid);
  result.status = ProcessResult::Status::exited;
  result.output = std::move(output);
  return result;
}

void PosixProcesses::endRunning() {
  std::lock_guard lock(runningMutex);
  for (pid_t pid : running) killGroup(pid);
}

bool PosixProcesses::launch(const std::string& program, const std::vector<std::string>& arguments) {
  pid_t pid = spawnClean(program, arguments, -1, POSIX_SPAWN_SETSID);
  if (pid < 0) return false;
  std::thread([pid] { waitForExit(pid); }).detach();
  return true;
}

std::optional<std::string> PosixProcesses::environmentVariable(const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string PosixProcesses::homeDirectory() const {
  std::string home;
  if (const char* value = std::getenv("HOME"); value != nullptr && *value != '\0') {
    home = value;
  } else {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
      home = found->pw_dir;
    }
  }
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

bool PosixProcesses::isExecutableFile(const std::string& path) const {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace tavelo::platform::linux
