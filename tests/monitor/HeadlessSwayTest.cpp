// The test compositor itself: the sway that HeadlessSway starts runs as
// nobody on a runtime folder only nobody may enter, leads a process group of
// its own and carries the test's mark (so that a killed test's sway is found
// and ended), answers on its IPC socket with the one output asked for, and
// is gone with its folder once the helper is.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "support/HeadlessSway.h"
#include "support/Patience.h"
#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

std::string procFile(pid_t pid, const char* name) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/" + name);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(HeadlessSwayTest, RunsAsNobodyTiedToTheTestAndLeavesNothingBehind) {
  std::string dir;
  pid_t pid = -1;
  {
    HeadlessSway sway(HeadlessSway::Options{1280, 720});
    TAVELO_REQUIRE_SWAY(sway);
    pid = sway.pid();
    struct stat st {};
    ASSERT_EQ(stat(sway.runtimeDir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, 65534u) << "the runtime folder is nobody's";
    EXPECT_NE(procFile(pid, "status").find("Uid:\t65534"), std::string::npos)
        << "sway refuses root: it runs as nobody";
    EXPECT_EQ(getpgid(pid), pid) << "its own process group, which endTied ends whole";
    std::string environ = procFile(pid, "environ");
    EXPECT_NE(environ.find("TAVELO_TEST_OWNER=" + ownerMark()), std::string::npos);
    EXPECT_NE(environ.find("WLR_BACKENDS=headless"), std::string::npos);
    std::string outputs = sway.swaymsg({"-r", "-t", "get_outputs"});
    EXPECT_NE(outputs.find("\"HEADLESS-1\""), std::string::npos) << outputs;
    EXPECT_NE(outputs.find("\"width\": 1280"), std::string::npos) << outputs;
    dir = std::filesystem::path(sway.runtimeDir()).parent_path().string();
  }
  EXPECT_TRUE(eventually([&] { return kill(pid, 0) != 0; })) << "sway outlived its helper";
  EXPECT_FALSE(std::filesystem::exists(dir));
}

// The suites run side by side: a sway starting sweeps the temporary folder
// for killed tests' folders while other tests keep their files there (a
// client's output, a note to a parent, a folder just made), some under the
// same prefix. Only a folder marked as a killed test's may go.
TEST(HeadlessSwayTest, AStartingSwayLeavesWhatTestsBesideItKeepAlone) {
  HeadlessSway running;
  TAVELO_REQUIRE_SWAY(running);
  const std::string pid = std::to_string(getpid());
  const std::filesystem::path tmp = std::filesystem::temp_directory_path();
  const struct {
    std::filesystem::path path;
    bool folder;
  } beside[] = {
      {tmp / ("tavelo-sway-wev-" + pid), false},
      {tmp / ("tavelo-sway-holder-" + pid + ".tmp"), false},
      {tmp / ("tavelo-sway-" + pid + "-beside"), true},
  };
  for (const auto& b : beside) {
    if (b.folder) {
      std::filesystem::create_directory(b.path);
    } else {
      std::ofstream(b.path) << "in use\n";
    }
  }
  {
    HeadlessSway next;
    ASSERT_TRUE(next.ok()) << next.error();
  }
  for (const auto& b : beside) {
    EXPECT_TRUE(std::filesystem::exists(b.path)) << b.path << " was taken by another test's start";
    std::error_code ec;
    std::filesystem::remove_all(b.path, ec);
  }
  EXPECT_TRUE(std::filesystem::exists(running.runtimeDir()));
  EXPECT_NE(running.swaymsg({"-t", "get_version"}).find("\"sway\""), std::string::npos)
      << "the running sway still answers";
}

TEST(HeadlessSwayTest, AKilledTestsSwayEndsWithIt) {
  if (!HeadlessSway::skipReason().empty()) {
    TAVELO_SKIP_OUTSIDE_CI() << "needs sway: " << HeadlessSway::skipReason();
  }
  std::string note =
      (std::filesystem::temp_directory_path() / ("tavelo-sway-holder-" + std::to_string(getpid())))
          .string();
  TiedSpawn child;
  // A test of its own that holds a sway, then is killed.
  child.argv = {TAVELO_SWAY_HOLDER, note};
  child.environment = currentEnvironment();
  child.stdoutFd = 2;
  std::string error;
  pid_t holder = spawnTied(child, error);
  ASSERT_GT(holder, 0) << error;
  ASSERT_TRUE(eventually([&] { return std::filesystem::exists(note); }))
      << "the child's sway never came up";
  pid_t sway = 0;
  std::string runtimeDir;
  {
    std::ifstream in(note);
    in >> sway >> runtimeDir;
  }
  std::filesystem::remove(note);
  ASSERT_GT(sway, 0);
  ASSERT_EQ(kill(sway, 0), 0);
  ASSERT_EQ(kill(holder, SIGKILL), 0);
  endTied(holder);
  EXPECT_TRUE(eventually([&] { return kill(sway, 0) != 0; }))
      << "the sway of a killed test kept running";
  // Its folder outlived it; the next sway's start removes it (which may be
  // another test's, running beside this one: either way it must go).
  std::string dir = std::filesystem::path(runtimeDir).parent_path().string();
  HeadlessSway next;
  EXPECT_FALSE(std::filesystem::exists(dir)) << "the killed test's folder was left";
}

}  // namespace
}  // namespace tavelo::testing
