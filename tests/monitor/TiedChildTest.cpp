// The ties between a test and the programs its fixtures start: what a
// killed run left behind goes when the next one starts, and ending a child
// ends what it started in turn.
#include "support/TiedChild.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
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

}  // namespace
}  // namespace tavelo::testing
