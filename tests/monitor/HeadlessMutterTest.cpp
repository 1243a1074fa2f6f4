// The headless GNOME session the tests and the benchmark start, asked to run
// on given CPUs: every thread of Mutter, PipeWire and WirePlumber is there
// once it is up, Xwayland's too once pinned again after its start, and a
// PipeWire restarted as after a crash comes back there.
#include "support/HeadlessMutter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "support/Patience.h"
#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

// The CPUs a thread may run on, as the kernel lists them ("3", "0-14").
std::string allowedCpus(const std::string& statusPath) {
  std::ifstream in(statusPath);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("Cpus_allowed_list:", 0) != 0) continue;
    std::string value = line.substr(line.find(':') + 1);
    return value.substr(value.find_first_not_of(" \t"));
  }
  return "(none: " + statusPath + ")";
}

// The file `pid` runs, once it has exec'd.
std::string program(pid_t pid) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec)
      .filename()
      .string();
}

// Every thread of `pid` that allows anything but `cpus`, with its list.
std::string threadsElsewhere(pid_t pid, const std::string& cpus) {
  std::string out;
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::string allowed = allowedCpus(task.path().string() + "/status");
    if (allowed != cpus) out += task.path().filename().string() + ": " + allowed + "; ";
  }
  return out;
}

TEST(HeadlessMutter, ASessionAskedForCpusRunsThereAndAPipeWireRestartStaysThere) {
  // The last CPU this test may use: not the whole set whenever it has more.
  const int last = lastAllowedCpu();
  ASSERT_GE(last, 0);
  HeadlessMutter::Options options;
  options.cpus = {last};
  options.xwayland = true;
  HeadlessMutter mutter(options);
  TAVELO_REQUIRE_MUTTER(mutter);
  const std::string want = std::to_string(last);
  // Mutter's EGL start moves its main thread to every CPU: the session is
  // pinned again once it is up.
  for (pid_t pid : {mutter.mutterPid(), mutter.pipeWirePid(), mutter.wirePlumberPid()}) {
    EXPECT_EQ(threadsElsewhere(pid, want), "") << "the threads of " << program(pid);
  }
  // Xwayland starts EGL on its own time: once it has answered a client,
  // pinning again puts it there too.
  ASSERT_NE(mutter
                .output({"env", "DISPLAY=" + mutter.x11Display(),
                         "XAUTHORITY=" + mutter.x11Authority(), "xset", "q"})
                .find("Keyboard Control"),
            std::string::npos)
      << "Xwayland answered";
  mutter.pinAgain();
  ASSERT_GE(mutter.processes().size(), 4u) << "Mutter, Xwayland, PipeWire and WirePlumber";
  for (pid_t pid : mutter.processes()) {
    EXPECT_EQ(threadsElsewhere(pid, want), "") << "the threads of " << program(pid);
  }
  pid_t before = mutter.pipeWirePid();
  ASSERT_TRUE(mutter.restartPipeWire());
  EXPECT_NE(mutter.pipeWirePid(), before);
  // A child is on its CPUs from its exec on; before that it is the launcher.
  for (auto [pid, name] : {std::pair{mutter.pipeWirePid(), "pipewire"},
                           std::pair{mutter.wirePlumberPid(), "wireplumber"}}) {
    EXPECT_TRUE(eventually([&] { return program(pid) == name; })) << name << " started";
    EXPECT_EQ(threadsElsewhere(pid, want), "") << "the threads of the restarted " << name;
  }
}

}  // namespace
}  // namespace tavelo::testing
