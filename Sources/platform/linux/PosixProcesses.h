#pragma once
// Processes on a POSIX system: posix_spawn with a pipe for standard output,
// /dev/null for standard input and standard error, and no other descriptor
// inherited. The child leads a process group of its own, so that a time-out
// kills whatever it started in that group as well (adb's server detaches into
// a session of its own and is not touched). A launched program gets a session
// of its own and a detached thread that reaps it. Thread-safe; no state.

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
};

}  // namespace tavelo::platform::linux
