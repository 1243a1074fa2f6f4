#pragma once
// Processes on a POSIX system: posix_spawn with a pipe for standard output,
// /dev/null for standard input and standard error, and no other descriptor
// inherited. The child leads a process group of its own, so that a time-out
// kills whatever it started in that group as well (adb's server detaches into
// a session of its own and is not touched). A launched program gets a session
// of its own and a detached thread that reaps it. Thread-safe; the only state
// is the process-wide list of the groups of runs under way, for endRunning().

#include "platform/Process.h"

namespace tavelo::platform::linux {

class PosixProcesses final : public Processes {
 public:
  ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;
  bool launch(const std::string& program, const std::vector<std::string>& arguments) override;
  std::optional<std::string> environmentVariable(const std::string& name) const override;
  std::string homeDirectory() const override;
  bool isExecutableFile(const std::string& path) const override;

  // Kills the process group of every run still under way in this process (a
  // hung adb and whatever it started), so that none outlives the program; the
  // runs return as their children die. For the end of the program, which
  // does not wait for the thread blocked in run(). Any thread.
  static void endRunning();
};

}  // namespace tavelo::platform::linux
