#pragma once
// A child process for end-to-end tests and benchmarks: started with fork and
// exec (no shell) in a process group of its own, with no descriptor of the
// test's but its standard ones, its output appended to a file, environment
// entries overridden, stopped with SIGTERM and, if it does not end within a
// bounded wait, SIGKILL. The destructor stops it and its group. The child
// gets SIGTERM when the thread that started it ends, and a GroupGuard ends
// its whole group when the test process ends, so even a test killed with
// SIGKILL leaves no process behind. One thread.

#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

#include "e2e/harness/GroupGuard.h"

namespace tavelo::testing {

class ChildProcess {
 public:
  struct Options {
    std::map<std::string, std::string> env;  // added or replaced
    std::vector<std::string> unset;          // removed from the environment
    std::string outputFile;                  // stdout and stderr; empty: /dev/null
    std::vector<int> cpus;                   // pin to these CPUs; empty: any
  };

  ChildProcess() = default;
  ChildProcess(const std::vector<std::string>& argv, const Options& options);
  ~ChildProcess();
  ChildProcess(ChildProcess&& other) noexcept;
  ChildProcess& operator=(ChildProcess&& other) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }
  // True while it has not exited (reaps it when it has).
  bool running();
  // Waits up to timeoutSeconds for it to exit; its exit code, or -1 when it
  // is still running or died of a signal.
  int waitExit(double timeoutSeconds);
  // SIGTERM, a bounded wait, then SIGKILL. Returns the exit code as waitExit.
  int stop(double graceSeconds = 5);
  // The exit status once it has exited (valid after running() is false).
  int exitCode() const { return exitCode_; }
  bool signalled() const { return signalled_; }

 private:
  void reap(int status);

  pid_t pid_ = -1;
  GroupGuard guard_;
  bool exited_ = false;
  int exitCode_ = -1;
  bool signalled_ = false;
  std::string error_;
};

// Seconds of CPU (user + system) the process has used so far; < 0 when unknown.
double processCpuSeconds(pid_t pid);
// Resident set size now and at its peak, in megabytes; < 0 when unknown.
double processRssMb(pid_t pid);
double processPeakRssMb(pid_t pid);

}  // namespace tavelo::testing
