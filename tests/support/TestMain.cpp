// Every test process gets a HOME of its own, so that the log file and any
// settings it writes never mix with another process's or the developer's.
// The folder goes when the process ends, however its tests ended; one left by
// a process that crashed or was killed goes when the next test process starts.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "base/Log.h"

namespace {

namespace fs = std::filesystem;

// Followed by the owner's pid and a dash: a folder whose owner is gone is stale.
const std::string kPrefix = "tavelo-test-";

void removeStaleHomes() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind(kPrefix, 0) != 0) continue;
    const size_t dash = name.find('-', kPrefix.size());
    if (dash == std::string::npos || dash == kPrefix.size()) continue;
    const std::string digits = name.substr(kPrefix.size(), dash - kPrefix.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos) continue;
    const pid_t owner = static_cast<pid_t>(std::stol(digits));
    if (owner <= 0 || ::kill(owner, 0) == 0 || errno != ESRCH) continue;
    std::error_code removeError;
    fs::remove_all(entry.path(), removeError);
  }
}

class TestHome {
 public:
  TestHome() {
    removeStaleHomes();
    std::string dir =
        (fs::temp_directory_path() / (kPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (mkdtemp(dir.data()) == nullptr) return;
    path_ = dir;
    setenv("HOME", path_.c_str(), 1);
    // The log's folder follows it; the developer's own must not catch tests' lines.
    unsetenv("XDG_STATE_HOME");
    // Qt makes <tmp>/runtime-<user> when there is none, and leaves it there.
    const std::string runtime = path_ + "/run";
    if (::mkdir(runtime.c_str(), 0700) == 0) setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  }
  ~TestHome() {
    if (path_.empty() || getenv("TAVELO_KEEP_TEST_HOME")) return;
    // A line still on its way to the log file would make the folder again.
    tavelo::flushLog();
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  TestHome(const TestHome&) = delete;
  TestHome& operator=(const TestHome&) = delete;

 private:
  std::string path_;
};

}  // namespace

int main(int argc, char** argv) {
  // Static, so that it goes after everything made later, whose own teardown
  // may still log; and also when a test ends the process with exit().
  static TestHome home;
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
