#pragma once
// Processes for tests: no child is started. Each run is recorded and answered
// by a script the test installs (by default: the program "exited" with no
// output). The environment, the home directory and the executable files are
// whatever the test says. Thread-safe; the script runs outside the lock, on
// the caller's thread, and may call back into this object.

#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/Process.h"

namespace tavelo::platform::sim {

class SimProcesses final : public Processes {
 public:
  struct Call {
    std::string program;
    std::vector<std::string> arguments;
    double timeLimitSeconds = 0;
  };
  using Script = std::function<ProcessResult(const Call&)>;

  // A result for scripts: the program ran and printed `output`.
  static ProcessResult exited(std::string output, int exitCode = 0);
  static ProcessResult timedOut();
  static ProcessResult failedToStart();

  void setScript(Script script);
  std::vector<Call> calls() const;
  void clearCalls();
  // Programs started with launch() (time limit 0); launch succeeds for
  // executable files only.
  std::vector<Call> launches() const;

  void setEnvironmentVariable(const std::string& name, std::optional<std::string> value);
  void setHomeDirectory(std::string home);
  void setExecutable(const std::string& path, bool executable = true);

  ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                    double timeLimitSeconds) override;
  bool launch(const std::string& program, const std::vector<std::string>& arguments) override;
  std::optional<std::string> environmentVariable(const std::string& name) const override;
  std::string homeDirectory() const override;
  bool isExecutableFile(const std::string& path) const override;

 private:
  mutable std::mutex mutex_;
  Script script_;
  std::vector<Call> calls_;
  std::vector<Call> launches_;
  std::map<std::string, std::string> environment_;
  std::string home_ = "/home/sim";
  std::set<std::string> executables_;
};

}  // namespace tavelo::platform::sim
