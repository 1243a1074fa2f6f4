#pragma once
// The processes job of the platform layer: running a helper program (adb) as
// a child process, and the few questions about the environment that finding
// it needs. Every method is callable from any thread.

#include <optional>
#include <string>
#include <vector>

namespace tavelo::platform {

struct ProcessResult {
  enum class Status {
    exited,         // ran to its end; `output` holds all it wrote
    failedToStart,  // no such file, not executable, ...; `output` is empty
    timedOut,       // still running at the time limit: killed and reaped; `output` is empty
  };
  Status status = Status::failedToStart;
  std::string output;  // standard output, as raw bytes
  int exitCode = -1;   // exit status when `exited` by exit(), else -1
};

class Processes {
 public:
  virtual ~Processes() = default;

  // Starts `program` (a path; never looked up in PATH, never given to a shell)
  // with exactly `arguments`, collects its standard output, discards its
  // standard error, and blocks the caller until it has ended. A program still
  // running `timeLimitSeconds` after its start is killed. Standard input is
  // empty; the child inherits no other descriptor of ours.
  virtual ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                            double timeLimitSeconds) = 0;

  // Starts `program` with `arguments` and does not wait for it: it runs in a
  // session of its own with standard input, output and error on /dev/null and
  // is reaped whenever it ends. For desktop tools that stay open. False when
  // it cannot be started.
  virtual bool launch(const std::string& program, const std::vector<std::string>& arguments) = 0;

  // The value of an environment variable; empty when it is not set.
  virtual std::optional<std::string> environmentVariable(const std::string& name) const = 0;
  // The user's home directory, without a trailing slash.
  virtual std::string homeDirectory() const = 0;
  // True for an existing file (or a link to one) that this user may execute;
  // false for directories.
  virtual bool isExecutableFile(const std::string& path) const = 0;
};

}  // namespace tavelo::platform
