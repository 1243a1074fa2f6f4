// The POSIX process runner against real child processes (small /bin/sh
// scripts). Time limits here are bounds on a child that would otherwise run
// for 30 s, not measurements.
#include "platform/linux/PosixProcesses.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "ScriptDir.h"
#include "support/Patience.h"

namespace tavelo {
namespace {

using platform::ProcessResult;
using Status = ProcessResult::Status;

// True once `pid` is gone or a zombie.
bool hasEnded(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z" || state == "X";
}

// Polls a real process's state until `done` holds or `limit` has passed.
template <typename Done>
bool waitUntil(Done done, std::chrono::seconds limit) {
  return tavelo::testing::eventually(done, limit);
}

bool endsWithin(pid_t pid, std::chrono::seconds limit) {
  return waitUntil([pid] { return hasEnded(pid); }, limit);
}

class PosixProcessesTest : public ::testing::Test {
 protected:
  testing::ScriptDir dir_;
  platform::linux::PosixProcesses processes_;
};

TEST_F(PosixProcessesTest, CollectsStandardOutputAndExitStatus) {
  struct Case {
    const char* name;
    std::string body;
    std::string output;
    int exitCode;
  };
  const std::vector<Case> cases = {
      {"stdout kept, stderr discarded", "echo out\necho err >&2\necho more\n", "out\nmore\n", 0},
      {"exit status", "printf 'partial'\nexit 3\n", "partial", 3},
      {"no output", "true\n", "", 0},
      {"standard input is empty", "cat\necho after\n", "after\n", 0},
      {"large output", "i=0\nwhile [ $i -lt 20000 ]; do echo 0123456789; i=$((i+1)); done\n",
       [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "0123456789\n";
         return s;
       }(),
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto program = dir_.script("case.sh", c.body);
    auto result = processes_.run(program, {}, 20);
    EXPECT_EQ(result.status, Status::exited);
    EXPECT_EQ(result.output, c.output);
    EXPECT_EQ(result.exitCode, c.exitCode);
  }
}

TEST_F(PosixProcessesTest, ArgumentsReachTheProgramExactlyWithoutAShell) {
  auto program = dir_.script("args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\"; done\n");
  const std::string marker = dir_.file("touched");
  auto result = processes_.run(program, {"a b", "$(touch " + marker + ")", "*", "", "x;y"}, 20);
  EXPECT_EQ(result.status, Status::exited);
  EXPECT_EQ(result.output, "[a b][$(touch " + marker + ")][*][][x;y]");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PosixProcessesTest, ProgramsThatCannotStart) {
  auto plain = dir_.file("plain");
  std::ofstream(plain) << "#!/bin/sh\necho hi\n";
  ::chmod(plain.c_str(), 0644);
  for (const auto& program : {dir_.file("missing"), plain, dir_.path().string()}) {
    SCOPED_TRACE(program);
    auto result = processes_.run(program, {"devices"}, 20);
    EXPECT_EQ(result.status, Status::failedToStart);
    EXPECT_EQ(result.output, "");
  }
}

TEST_F(PosixProcessesTest, AChildStillRunningAtTheLimitIsKilledWithItsGroup) {
  // The script starts a grandchild in its group, says so (the file appears
  // whole), then hangs.
  auto program =
      dir_.script("hang.sh",
                  "d=$(dirname \"$0\")\nsleep 30 &\n"
                  "echo $! > \"$d/grandchild.tmp\" && mv \"$d/grandchild.tmp\" \"$d/grandchild\"\n"
                  "echo started\nwait\n");
  // The limit must strike after the grandchild exists. On a busy machine the
  // shell may not get that far within a short limit; such a run shows
  // nothing either way, and is made again with a longer one.
  std::string recorded;
  for (double limit : {0.3, 1.0, 3.0, 10.0}) {
    SCOPED_TRACE(limit);
    std::filesystem::remove(dir_.file("grandchild"));
    auto begin = std::chrono::steady_clock::now();
    auto result = processes_.run(program, {}, limit);
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(result.status, Status::timedOut);
    EXPECT_EQ(result.output, "") << "a killed call answers nothing";
    recorded = dir_.read("grandchild");
    if (!recorded.empty()) break;
  }
  ASSERT_FALSE(recorded.empty()) << "the script never got to start its grandchild";
  pid_t grandchild = std::stoi(recorded);
  EXPECT_TRUE(endsWithin(grandchild, std::chrono::seconds(10)));
  ::kill(grandchild, SIGKILL);
}

TEST_F(PosixProcessesTest, EndingTheRunningOnesKillsAHungChildWithItsGroup) {
  // As at quit: a run blocked on a hung child, whose time limit is far off.
  auto program = dir_.script("hung.sh",
                             "sleep 30 &\necho $! > \"$(dirname \"$0\")/grandchild\"\n"
                             "echo $$ > \"$(dirname \"$0\")/child\"\nwait\n");
  std::promise<ProcessResult> done;
  std::thread caller([&] { done.set_value(processes_.run(program, {}, 60)); });
  ASSERT_TRUE(waitUntil([&] { return !dir_.read("child").empty(); }, std::chrono::seconds(10)));
  pid_t child = std::stoi(dir_.read("child"));
  pid_t grandchild = std::stoi(dir_.read("grandchild"));
  platform::linux::PosixProcesses::endRunning();
  auto answer = done.get_future();
  EXPECT_EQ(answer.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  caller.join();
  EXPECT_TRUE(endsWithin(child, std::chrono::seconds(10)));
  EXPECT_TRUE(endsWithin(grandchild, std::chrono::seconds(10)));
  ::kill(grandchild, SIGKILL);
  // A finished run is no longer in the list: ending again touches nothing.
  platform::linux::PosixProcesses::endRunning();
  auto after = processes_.run(dir_.script("quick.sh", "echo ok\n"), {}, 5);
  EXPECT_EQ(after.output, "ok\n");
}

TEST_F(PosixProcessesTest, ADescendantHoldingThePipeDoesNotHoldTheCall) {
  // Like a daemon that keeps the output pipe: the child itself ends at once.
  auto program =
      dir_.script("daemon.sh", "sleep 30 &\necho $! > \"$(dirname \"$0\")/daemon\"\necho done\n");
  auto result = processes_.run(program, {}, 5);
  EXPECT_EQ(result.status, Status::exited);
  EXPECT_EQ(result.output, "done\n");
  ::kill(std::stoi(dir_.read("daemon")), SIGKILL);
}

TEST_F(PosixProcessesTest, TheChildInheritsNoOtherDescriptor) {
  int inheritable = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(inheritable, 3);
  auto program = dir_.script("fds.sh", "[ -e /proc/self/fd/" + std::to_string(inheritable) +
                                           " ] && echo leaked\n" + "echo checked\n");
  auto result = processes_.run(program, {}, 20);
  ::close(inheritable);
  EXPECT_EQ(result.output, "checked\n");
}

TEST_F(PosixProcessesTest, ALaunchedProgramRunsInItsOwnSessionAndIsReaped) {
  // Field 6 of /proc/self/stat is the session; the script reports its own.
  auto program = dir_.script("tool.sh",
                             "dir=$(dirname \"$0\")\n"
                             "read -r a b c d e session rest < /proc/$$/stat\n"
                             "echo \"$$ $session $1\" > \"$dir/report.tmp\"\n"
                             "mv \"$dir/report.tmp\" \"$dir/report\"\n");
  ASSERT_TRUE(processes_.launch(program, {"display"}));
  waitUntil([&] { return std::filesystem::exists(dir_.file("report")); }, std::chrono::seconds(10));
  std::istringstream report(dir_.read("report"));
  pid_t pid = 0;
  pid_t session = 0;
  std::string argument;
  ASSERT_TRUE(report >> pid >> session >> argument);
  EXPECT_EQ(session, pid) << "it leads a session of its own";
  EXPECT_NE(session, ::getsid(0));
  EXPECT_EQ(argument, "display");
  // Reaped: gone altogether, not left as a zombie.
  waitUntil([&] { return !std::filesystem::exists("/proc/" + std::to_string(pid)); },
            std::chrono::seconds(10));
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));

  EXPECT_FALSE(processes_.launch(dir_.file("missing"), {}));
}

TEST_F(PosixProcessesTest, EnvironmentQueries) {
  ::setenv("TAVELO_TEST_VAR", "value", 1);
  EXPECT_EQ(processes_.environmentVariable("TAVELO_TEST_VAR"), "value");
  ::unsetenv("TAVELO_TEST_VAR");
  EXPECT_EQ(processes_.environmentVariable("TAVELO_TEST_VAR"), std::nullopt);
  EXPECT_EQ(processes_.homeDirectory(), std::getenv("HOME"));

  auto program = dir_.script("x.sh", "true\n");
  EXPECT_TRUE(processes_.isExecutableFile(program));
  EXPECT_FALSE(processes_.isExecutableFile(dir_.path().string())) << "a directory";
  EXPECT_FALSE(processes_.isExecutableFile(dir_.file("missing")));
  ::chmod(program.c_str(), 0644);
  EXPECT_FALSE(processes_.isExecutableFile(program));
}

}  // namespace
}  // namespace tavelo
