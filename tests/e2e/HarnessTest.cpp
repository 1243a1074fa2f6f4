// The end-to-end harness itself: the monitor list parser on literal xrandr
// output, child processes that end or must be killed (and that do not outlive
// a killed test), the fake adb, and the listening-port check.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/Monitors.h"
#include "e2e/harness/TaveloApp.h"

namespace tavelo::testing {
namespace {

TEST(HarnessTest, ParsesTheMonitorList) {
  const char* text =
      "Monitors: 2\n"
      " 0: +*DUMMY0 1920/508x1080/286+0+0  DUMMY0\n"
      " 1: +DUMMY1 2340/619x1054/279+1920+0  DUMMY1\n"
      " 2: Tavelo (HP) 1600/149x720/67+4260+0  DUMMY2\n";
  auto monitors = parseMonitors(text);
  ASSERT_EQ(monitors.size(), 3u);
  EXPECT_EQ(monitors[2], (XMonitor{"Tavelo (HP)", 4260, 0, 1600, 720}));
  EXPECT_EQ(monitors[0], (XMonitor{"DUMMY0", 0, 0, 1920, 1080}));
  EXPECT_EQ(monitors[1], (XMonitor{"DUMMY1", 1920, 0, 2340, 1054}));
  EXPECT_TRUE(parseMonitors("Monitors: 0\n").empty());
  EXPECT_TRUE(parseMonitors("garbage 1: +X nonsense\n").empty());
}

TEST(HarnessTest, ChildProcessesEndOrAreKilledInBoundedTime) {
  {
    ChildProcess p({"sh", "-c", "exit 7"}, {});
    ASSERT_TRUE(p.started()) << p.error();
    EXPECT_EQ(p.waitExit(5), 7);
  }
  {
    // Ignores SIGTERM: stop() must fall back to SIGKILL after the grace time.
    ChildProcess p({"sh", "-c", "trap '' TERM; while :; do sleep 0.05; done"}, {});
    ASSERT_TRUE(p.started());
    EXPECT_TRUE(p.running());
    auto t0 = std::chrono::steady_clock::now();
    p.stop(0.3);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
    EXPECT_FALSE(p.running());
  }
  {
    ChildProcess p({"/nonexistent/program"}, {});
    EXPECT_FALSE(p.started() && p.waitExit(5) == 0);
  }
}

// Where the case's inner test process writes its child's group: the outer
// process's pid names it (the inner one is a child of the outer).
std::string groupFile(pid_t outer) {
  return (std::filesystem::temp_directory_path() /
          ("tavelo-harness-group-" + std::to_string(outer)))
      .string();
}

// A test process killed with SIGKILL, whose child ignores SIGTERM and has
// started a process of its own: neither outlives it.
TEST(HarnessTest, AKilledTestLeavesNoChildNorWhatTheChildStarted) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string file = groupFile(getpid());
  std::filesystem::remove(file);
  EXPECT_EXIT(
      {
        const std::string path = groupFile(getppid());
        ChildProcess child({"sh", "-c",
                            "trap '' TERM; sleep 600 & echo $$ > '" + path + ".tmp'; mv '" + path +
                                ".tmp' '" + path + "'; wait"},
                           {});
        if (!child.started() || !pollUntil([&] { return std::filesystem::exists(path); }, 30))
          _exit(1);
        raise(SIGKILL);
      },
      ::testing::KilledBySignal(SIGKILL), "");
  std::ifstream in(file);
  pid_t group = 0;
  ASSERT_TRUE(in >> group) << "the inner test did not start its child";
  std::filesystem::remove(file);
  const bool gone = pollUntil([&] { return ::kill(-group, 0) != 0 && errno == ESRCH; }, 30, 50);
  if (!gone) ::kill(-group, SIGKILL);
  EXPECT_TRUE(gone) << "process group " << group << " outlived the test that started it";
}

TEST(HarnessTest, ChildEnvironmentIsOverriddenAndOutputKept) {
  // In this process's own HOME, which goes with the process however the test ends.
  std::string out = std::string(getenv("HOME")) + "/out.txt";
  setenv("TAVELO_HARNESS_DROP", "x", 1);
  ChildProcess::Options o;
  o.env = {{"TAVELO_HARNESS_SET", "yes"}};
  o.unset = {"TAVELO_HARNESS_DROP"};
  o.outputFile = out;
  ChildProcess p({"sh", "-c", "echo set=$TAVELO_HARNESS_SET drop=${TAVELO_HARNESS_DROP-none}"}, o);
  ASSERT_EQ(p.waitExit(5), 0);
  FILE* f = fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  char line[128] = {};
  ASSERT_NE(fgets(line, sizeof line, f), nullptr);
  fclose(f);
  EXPECT_STREQ(line, "set=yes drop=none\n");
}

TEST(HarnessTest, FakeAdbRecordsCallsAndReportsTheDevices) {
  TaveloApp app({":0", {}, {"SERIAL1\tdevice"}, "", {}});
  std::string adb = app.home() + "/sdk/platform-tools/adb";
  std::string out = app.home() + "/adb.out";
  ChildProcess::Options o;
  o.outputFile = out;
  ASSERT_EQ(ChildProcess({adb, "devices"}, o).waitExit(5), 0);
  app.setDevices({"A\tdevice", "B\toffline"});
  ASSERT_EQ(ChildProcess({adb, "-s", "A", "reverse", "tcp:27183", "tcp:27183"}, {}).waitExit(5), 0);
  ASSERT_EQ(ChildProcess({adb, "devices"}, o).waitExit(5), 0);
  EXPECT_EQ(app.adbCalls(),
            (std::vector<std::string>{"devices", "-s A reverse tcp:27183 tcp:27183", "devices"}));
  EXPECT_TRUE(app.waitForAdbCall("devices", 2, 1));
  EXPECT_FALSE(app.waitForAdbCall("devices", 3, 0.1));
  FILE* f = fopen(out.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string text;
  char buf[256];
  while (fgets(buf, sizeof buf, f) != nullptr) text += buf;
  fclose(f);
  EXPECT_EQ(text,
            "List of devices attached\nSERIAL1\tdevice\n\n"
            "List of devices attached\nA\tdevice\nB\toffline\n\n");
}

TEST(HarnessTest, SeesAListeningPortWithoutConnecting) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  EXPECT_FALSE(portListening(port));
  ASSERT_EQ(listen(fd, 1), 0);
  EXPECT_TRUE(portListening(port));
  close(fd);
  EXPECT_FALSE(portListening(port));
}

}  // namespace
}  // namespace tavelo::testing
