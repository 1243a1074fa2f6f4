// The ties between a test and the programs its fixtures start: what a
// killed run left behind goes when the next one starts, and ending a child
// ends what it started in turn; a child asked to run on given CPUs does so
// from its start, and so does what it starts.
#include "support/TiedChild.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "support/Patience.h"

namespace tavelo::testing {
namespace {

// A process that is no longer there: 'Z' (dead, not yet reaped by init)
// counts as gone.
bool gone(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto end = stat.rfind(')');
  return end == std::string::npos || stat.substr(end + 2, 1) == "Z";
}

TEST(TiedChild, WhatAnEndedRunLeftGoesAndARunningOnesStays) {
  // A leftover of a run whose owner is gone, started without the ties.
  std::string mark = "TAVELO_TEST_OWNER=999999999:1";
  char* argv[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("60"), nullptr};
  char* envp[] = {mark.data(), nullptr};
  pid_t leftover = -1;
  ASSERT_EQ(posix_spawn(&leftover, "/bin/sleep", nullptr, nullptr, argv, envp), 0);
  std::string error;
  TiedSpawn sleeper;
  sleeper.argv = {"/bin/sleep", "60"};
  sleeper.environment = currentEnvironment();
  pid_t ours = spawnTied(sleeper, error);
  ASSERT_GT(ours, 0) << error;
  // The leftover's environment may not be readable yet right after exec.
  ASSERT_TRUE(eventually([&] {
    killLeftovers();
    int status = 0;
    return waitpid(leftover, &status, WNOHANG) == leftover && WIFSIGNALED(status) &&
           WTERMSIG(status) == SIGKILL;
  })) << "the leftover was killed";
  EXPECT_FALSE(gone(ours)) << "a child of a running test stays";
  int status = endTied(ours);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

TEST(TiedChild, EndingAChildEndsWhatItStarted) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TiedSpawn spawn;
  spawn.argv = {"/bin/sh", "-c", "sleep 60 & echo $!; wait"};
  spawn.environment = currentEnvironment();
  spawn.stdoutFd = fds[1];
  std::string error;
  pid_t shell = spawnTied(spawn, error);
  close(fds[1]);
  ASSERT_GT(shell, 0) << error;
  char text[32] = {};
  ASSERT_GT(read(fds[0], text, sizeof text - 1), 0);
  close(fds[0]);
  const pid_t grandchild = static_cast<pid_t>(std::atol(text));
  ASSERT_GT(grandchild, 0);
  EXPECT_FALSE(gone(grandchild));
  endTied(shell);
  EXPECT_TRUE(eventually([&] { return gone(grandchild); })) << "the shell's sleep went too";
}

TEST(TiedChild, APinnedChildAndWhatItStartsRunOnItsCpusOnly) {
  // The last CPU this test may use: not the whole set whenever it has more.
  const int last = lastAllowedCpu();
  ASSERT_GE(last, 0);
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  TiedSpawn spawn;
  spawn.argv = {"/bin/sh", "-c",
                "grep Cpus_allowed_list /proc/self/status; "
                "sh -c 'grep Cpus_allowed_list /proc/self/status'"};
  spawn.environment = currentEnvironment();
  spawn.stdoutFd = fds[1];
  spawn.cpus = {last};
  std::string error;
  pid_t shell = spawnTied(spawn, error);
  close(fds[1]);
  ASSERT_GT(shell, 0) << error;
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(fds[0]);
  EXPECT_EQ(waitpid(shell, nullptr, 0), shell);
  std::istringstream lines(text);
  std::string line;
  int seen = 0;
  while (std::getline(lines, line)) {
    std::string allowed = line.substr(line.find(':') + 1);
    allowed.erase(0, allowed.find_first_not_of(" \t"));
    EXPECT_EQ(allowed, std::to_string(last)) << line;
    ++seen;
  }
  EXPECT_EQ(seen, 2) << "the shell and the one it started, in: " << text;
}

TEST(TiedChild, ACpuOutsideTheSetIsRefusedBeforeAnythingStarts) {
  TiedSpawn spawn;
  spawn.argv = {"/bin/true"};
  spawn.environment = currentEnvironment();
  spawn.cpus = {CPU_SETSIZE};
  std::string error;
  EXPECT_EQ(spawnTied(spawn, error), -1);
  EXPECT_NE(error.find("CPU"), std::string::npos) << error;
}

}  // namespace
}  // namespace tavelo::testing
