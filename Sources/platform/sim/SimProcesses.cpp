/*
 * Answers process requests from what the test has set up. run() records the call and passes it to
 * the installed script, while launch() consults only the set of executables and keeps a separate
 * record. One mutex guards all of this state, and the getters return copies, so a caller can go
 * through a result while other threads add to the record.
 */
#include "platform/sim/SimProcesses.h"

namespace tavelo::platform::sim {

ProcessResult SimProcesses::exited(std::string output, int exitCode) {
  ProcessResult result;
  result.status = ProcessResult::Status::exited;
  result.output = std::move(output);
  result.exitCode = exitCode;
  return result;
}

ProcessResult SimProcesses::timedOut() {
  ProcessResult result;
  result.status = ProcessResult::Status::timedOut;
  return result;
}

// Rests on the defaults of ProcessResult: a change to its default status changes this answer.
ProcessResult SimProcesses::failedToStart() { return ProcessResult{}; }

void SimProcesses::setScript(Script script) {
  std::lock_guard lock(mutex_);
  script_ = std::move(script);
}

std::vector<SimProcesses::Call> SimProcesses::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

// Leaves the record of launch() as it is.
void SimProcesses::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

std::vector<SimProcesses::Call> SimProcesses::launches() const {
  std::lock_guard lock(mutex_);
  return launches_;
}

bool SimProcesses::launch(const std::string& program, const std::vector<std::string>& arguments) {
  std::lock_guard lock(mutex_);
  // A refused launch is not recorded. run() makes no such test, so its script is asked about any
  // program.
  if (executables_.count(program) == 0) return false;
  launches_.push_back({program, arguments, 0});
  return true;
}

void SimProcesses::setEnvironmentVariable(const std::string& name,
                                          std::optional<std::string> value) {
  std::lock_guard lock(mutex_);
  // Only an empty optional removes the variable; an empty string is stored and read back as a set
  // variable.
  if (value) {
    environment_[name] = std::move(*value);
  } else {
    environment_.erase(name);
  }
}

void SimProcesses::setHomeDirectory(std::string home) {
  std::lock_guard lock(mutex_);
  home_ = std::move(home);
}

void SimProcesses::setExecutable(const std::string& path, bool executable) {
  std::lock_guard lock(mutex_);
  if (executable) {
    executables_.insert(path);
  } else {
    executables_.erase(path);
  }
}

ProcessResult SimProcesses::run(const std::string& program,
                                const std::vector<std::string>& arguments,
                                double timeLimitSeconds) {
  Call call{program, arguments, timeLimitSeconds};
  Script script;
  {
    std::lock_guard lock(mutex_);
    calls_.push_back(call);
    // The script is copied under the lock and called after it is released, so it may call
    // setScript() without destroying itself while running. Its own call is already recorded, so
    // calls() inside the script includes it.
    script = script_;
  }
  return script ? script(call) : exited({});
}

std::optional<std::string> SimProcesses::environmentVariable(const std::string& name) const {
  std::lock_guard lock(mutex_);
  auto it = environment_.find(name);
  if (it == environment_.end()) return std::nullopt;
  return it->second;
}

std::string SimProcesses::homeDirectory() const {
  std::lock_guard lock(mutex_);
  return home_;
}

bool SimProcesses::isExecutableFile(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // The match is on the exact string: after setExecutable("/bin/a"), "a" is still not executable.
  return executables_.count(path) != 0;
}

}  // namespace tavelo::platform::sim
