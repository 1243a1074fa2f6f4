/*
 * Checks where the search for adb looks and in what order: the two SDK variables, fixed places
 * under the home directory and the system, then the absolute entries of PATH. The first tests use
 * simulated processes, whose variables, home and executables are set by hand. The fixture then
 * repeats the search with real files and the real environment, through a wrapper that moves
 * outside paths under a temporary root. It saves the variables before changing them and puts them
 * back afterwards.
 */
#include "bridge/AdbLocator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/linux/PosixProcesses.h"
#include "platform/sim/SimProcesses.h"

namespace tavelo {
namespace {

namespace fs = std::filesystem;

TEST(AdbLocator, SearchOrder) {
  const std::string home = "/home/u";
  const std::string androidHome = "/sdk/home/platform-tools/adb";
  const std::string sdkRoot = "/sdk/root/platform-tools/adb";
  const std::string macHome = home + "/Library/Android/sdk/platform-tools/adb";
  const std::string brew = "/opt/homebrew/bin/adb";
  const std::string local = "/usr/local/bin/adb";
  const std::string linuxHome = home + "/Android/Sdk/platform-tools/adb";
  const std::string usrBin = "/usr/bin/adb";
  const std::string path1 = "/p1/adb";
  const std::string path2 = "/p2/adb";
  // Every candidate, best first; each row makes the ones from `first` on
  // executable and expects `first` to win.
  const std::vector<std::string> order = {androidHome, sdkRoot, macHome, brew, local,
                                          linuxHome,   usrBin,  path1,   path2};
  // A fresh SimProcesses for each round matters: the first round makes every candidate executable,
  // and left-over entries would let the first one win each time.
  for (size_t first = 0; first < order.size(); ++first) {
    SCOPED_TRACE(order[first]);
    platform::sim::SimProcesses processes;
    processes.setHomeDirectory(home);
    processes.setEnvironmentVariable("ANDROID_HOME", "/sdk/home");
    processes.setEnvironmentVariable("ANDROID_SDK_ROOT", "/sdk/root");
    // Has an empty and a relative entry between the two usable ones, and a trailing slash on the
    // second. The expected results are still /p1/adb and /p2/adb.
    processes.setEnvironmentVariable("PATH", "/p1::relative/bin:/p2/");
    for (size_t i = first; i < order.size(); ++i) processes.setExecutable(order[i]);
    EXPECT_EQ(findAdb(processes), order[first]);
  }
}

TEST(AdbLocator, CandidatesWithoutVariablesAndNothingFound) {
  platform::sim::SimProcesses processes;
  processes.setHomeDirectory("/h");
  // Unset variables add no candidates at all, so only the five fixed places remain, in search
  // order. Compare the next test, where a variable that is set but empty still adds one.
  EXPECT_EQ(adbCandidates(processes),
            (std::vector<std::string>{"/h/Library/Android/sdk/platform-tools/adb",
                                      "/opt/homebrew/bin/adb", "/usr/local/bin/adb",
                                      "/h/Android/Sdk/platform-tools/adb", "/usr/bin/adb"}));
  EXPECT_EQ(findAdb(processes), std::nullopt);
}

TEST(AdbLocator, VariablesAreConcatenatedAsTheyAre) {
  platform::sim::SimProcesses processes;
  processes.setEnvironmentVariable("ANDROID_HOME", "/sdk/");
  processes.setEnvironmentVariable("ANDROID_SDK_ROOT", "");
  auto candidates = adbCandidates(processes);
  ASSERT_GE(candidates.size(), 2u);
  // The value and "/platform-tools/adb" are simply joined: "/sdk/" keeps its double slash, and an
  // empty value leaves just the suffix.
  EXPECT_EQ(candidates[0], "/sdk//platform-tools/adb");
  EXPECT_EQ(candidates[1], "/platform-tools/adb");
}

TEST(AdbLocator, PathGivesOnlyAbsoluteDirectoriesInOrder) {
  platform::sim::SimProcesses processes;
  processes.setHomeDirectory("/h");
  processes.setEnvironmentVariable("PATH", ":bin:/a/b/:./x:/c:");
  auto candidates = adbCandidates(processes);
  // Five fixed places plus two from PATH. Of its six entries, the empty ones at both ends, "bin"
  // and "./x" are dropped; "/a/b/" loses its trailing slash before "/adb" is added.
  ASSERT_EQ(candidates.size(), 7u);
  EXPECT_EQ(candidates[4], "/usr/bin/adb");
  EXPECT_EQ(candidates[5], "/a/b/adb");
  EXPECT_EQ(candidates[6], "/c/adb");
  // Making the relative paths executable proves that they are not searched, rather than searched
  // and not found.
  processes.setExecutable("bin/adb");
  processes.setExecutable("./x/adb");
  EXPECT_EQ(findAdb(processes), std::nullopt) << "a relative PATH entry is never used";
}

// The real disk and environment, with the disk seen from `root`: a path the
// locator asks about outside `root` is looked for under it, so that the
// machine's own adb (/usr/bin/adb, /usr/local/bin/adb) never answers and
// every place searched is the test's.
class RootedProcesses final : public platform::Processes {
 public:
  explicit RootedProcesses(fs::path root) : root_(std::move(root)) {}
  platform::ProcessResult run(const std::string& program, const std::vector<std::string>& arguments,
                              double timeLimitSeconds) override {
    return real_.run(program, arguments, timeLimitSeconds);
  }
  bool launch(const std::string& program, const std::vector<std::string>& arguments) override {
    return real_.launch(program, arguments);
  }
  std::optional<std::string> environmentVariable(const std::string& name) const override {
    return real_.environmentVariable(name);
  }
  std::string homeDirectory() const override { return real_.homeDirectory(); }
  bool isExecutableFile(const std::string& path) const override {
    // The slash at the end keeps a sibling such as root "x-12" from matching a path under "x-123".
    // A path already under the root is used as it is; "/usr/bin/adb" becomes root +
    // "/usr/bin/adb", which needs the asked path to be absolute.
    const std::string root = root_.string() + "/";
    return real_.isExecutableFile(path.rfind(root, 0) == 0 ? path : root_.string() + path);
  }

 private:
  fs::path root_;
  platform::linux::PosixProcesses real_;
};

// The same order against the real file system: temporary directories with
// fake executables, through the process's real environment, HOME among them.
class AdbLocatorOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folders.
    // The initializer of processes_ builds the same path again, because members are constructed
    // before SetUp runs; the two expressions must stay equal.
    root_ = fs::temp_directory_path() / ("tavelo-adb-" + std::to_string(::getpid()));
    fs::create_directories(root_ / "user");
    // Saved before HOME is replaced below. The value is copied, since a later setenv may
    // invalidate the pointer from getenv, and nullopt keeps "unset" apart from "set to empty" so
    // that TearDown can restore either.
    for (const char* name : {"ANDROID_HOME", "ANDROID_SDK_ROOT", "PATH", "HOME"}) {
      const char* value = std::getenv(name);
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    ::setenv("HOME", (root_ / "user").c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
    fs::remove_all(root_);
  }
  // Writes root/relative, executable or not; returns its path.
  std::string makeFile(const std::string& relative, bool executable) {
    fs::path file = root_ / relative;
    fs::create_directories(file.parent_path());
    // The temporary stream is closed at the end of this statement, so the content is on disk
    // before the mode is set. The chmod sets the exact mode whatever the umask.
    std::ofstream(file) << "#!/bin/sh\n";
    ::chmod(file.c_str(), executable ? 0755 : 0644);
    return file.string();
  }
  std::string dir(const std::string& relative) { return (root_ / relative).string(); }

  fs::path root_;
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
  RootedProcesses processes_{fs::temp_directory_path() /
                             ("tavelo-adb-" + std::to_string(::getpid()))};
};

TEST_F(AdbLocatorOnDisk, AndroidHomeWinsOverSdkRoot) {
  auto home = makeFile("home/platform-tools/adb", true);
  makeFile("root/platform-tools/adb", true);
  ::setenv("ANDROID_HOME", dir("home").c_str(), 1);
  ::setenv("ANDROID_SDK_ROOT", dir("root").c_str(), 1);
  EXPECT_EQ(findAdb(processes_), home);
}

TEST_F(AdbLocatorOnDisk, SkipsWhatIsNotAnExecutableFile) {
  makeFile("home/platform-tools/adb", false);                 // not executable
  // A directory normally has its execute bits set, so a check of the permission alone would accept
  // this one.
  fs::create_directories(root_ / "root/platform-tools/adb");  // a directory
  auto fromPath = makeFile("bin/adb", true);
  ::setenv("ANDROID_HOME", dir("home").c_str(), 1);
  ::setenv("ANDROID_SDK_ROOT", dir("root").c_str(), 1);
  ::setenv("PATH", (dir("nowhere") + ":" + dir("bin")).c_str(), 1);
  // Everything ahead of PATH fails here: one file lacks the execute bit, one is a directory, and
  // the fixed places do not exist under the root. The first PATH entry does not exist either, so
  // the second wins.
  EXPECT_EQ(findAdb(processes_), fromPath);
  // The system's place (under the test's root) comes before PATH.
  makeFile("usr/bin/adb", true);
  // The answer is the path as the locator asked for it, without the root that RootedProcesses put
  // in front for the check.
  EXPECT_EQ(findAdb(processes_), "/usr/bin/adb");
}

TEST_F(AdbLocatorOnDisk, FindsTheLinuxSdkUnderHome) {
  // HOME is a fresh folder under the test's root.
  ::unsetenv("ANDROID_HOME");
  ::unsetenv("ANDROID_SDK_ROOT");
  const std::string home = processes_.homeDirectory();
  // With an empty home the path below would be relative, and the test would create its folders in
  // the working directory.
  ASSERT_FALSE(home.empty());
  fs::path adb = fs::path(home) / "Android/Sdk/platform-tools/adb";
  fs::create_directories(adb.parent_path());
  std::ofstream(adb) << "#!/bin/sh\n";
  ::chmod(adb.c_str(), 0755);
  EXPECT_EQ(findAdb(processes_), adb.string());
}

}  // namespace
}  // namespace tavelo
