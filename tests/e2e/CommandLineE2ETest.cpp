// The tavelo program's own command line, run for real: what it prints, how it
// exits, and that neither the help nor a missing desktop needs an X server
// or ends in a core dump.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness/TaveloApp.h"
#include "support/SkipOutsideCI.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int exitCode = -1;
  bool signalled = false;
  bool coreDumped = false;
  std::string out, err;
  bool coreFileLeft = false;
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs tavelo in a fresh folder with its own HOME, core dumps allowed, and
// the environment given (DISPLAY and WAYLAND_DISPLAY removed unless set).
Ran runTavelo(const std::vector<std::string>& arguments, const char* display,
              const char* wayland = nullptr) {
  Ran ran;
  std::string dir = (fs::temp_directory_path() / "tavelo-cl-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return ran;
  const pid_t test = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    // Ends with the test, killed or not.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != test) _exit(125);
    if (chdir(dir.c_str()) != 0) _exit(126);
    rlimit core{RLIM_INFINITY, RLIM_INFINITY};
    setrlimit(RLIMIT_CORE, &core);
    int out = open((dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open((dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    setenv("HOME", dir.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    unsetenv("QT_QPA_PLATFORM");
    if (wayland) {
      setenv("WAYLAND_DISPLAY", wayland, 1);
    } else {
      unsetenv("WAYLAND_DISPLAY");
    }
    if (display) {
      setenv("DISPLAY", display, 1);
    } else {
      unsetenv("DISPLAY");
    }
    std::string binary = taveloBinary();
    std::vector<char*> argv{binary.data()};
    std::vector<std::string> copy = arguments;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int status = 0;
  // Bounded: a tavelo that went on to start would be killed here.
  for (int i = 0; i < 200 && waitpid(pid, &status, WNOHANG) == 0; ++i) usleep(50'000);
  if (waitpid(pid, &status, WNOHANG) == 0) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  ran.signalled = WIFSIGNALED(status);
  ran.coreDumped = WIFSIGNALED(status) && WCOREDUMP(status);
  ran.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  ran.out = slurp(dir + "/out");
  ran.err = slurp(dir + "/err");
  for (const auto& entry : fs::directory_iterator(dir))
    if (entry.path().filename().string().starts_with("core")) ran.coreFileLeft = true;
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ran;
}

class CommandLineE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (taveloBinary().empty() || access(taveloBinary().c_str(), X_OK) != 0)
      TAVELO_SKIP_OUTSIDE_CI() << "the tavelo program is not built";
  }
};

TEST_F(CommandLineE2E, HelpAndVersionPrintAndEndWithoutADesktop) {
  // No DISPLAY at all: had either reached the toolkit, it would have aborted.
  Ran help = runTavelo({"--help"}, nullptr);
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_TRUE(help.out.starts_with("Pemakaian: tavelo [--help] [--version]\n")) << help.out;
  EXPECT_EQ(help.err, "");
  Ran version = runTavelo({"--version"}, nullptr);
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_TRUE(version.out.starts_with("tavelo ")) << version.out;
}

TEST_F(CommandLineE2E, AnUnknownOptionPrintsTheUsageAndExitsTwo) {
  Ran ran = runTavelo({"--fullscreen"}, nullptr);
  EXPECT_EQ(ran.exitCode, 2);
  EXPECT_EQ(ran.out, "");
  EXPECT_NE(ran.err.find("tavelo: pilihan tidak dikenal: --fullscreen"), std::string::npos)
      << ran.err;
  EXPECT_NE(ran.err.find("Pemakaian: tavelo"), std::string::npos) << ran.err;
}

TEST_F(CommandLineE2E, NoDesktopIsOneLineAndExitOneWithoutACore) {
  struct Row {
    const char* display;
    const char* wayland;
    std::string message;
  };
  const std::string head = "Tavelo tidak menemukan desktop untuk dipakai: ";
  const std::string tail = ". Jalankan Tavelo dari dalam sesi desktop.\n";
  const std::vector<Row> rows = {
      {"", nullptr, head + "DISPLAY tidak diisi dan tidak ada sesi Wayland" + tail},
      {nullptr, nullptr, head + "DISPLAY tidak diisi dan tidak ada sesi Wayland" + tail},
      // A display number no server here has.
      {":987", nullptr,
       head + "server X di DISPLAY=:987 tidak menjawab dan tidak ada sesi Wayland" + tail},
      // A Wayland name nothing listens on, as an X display nothing answers at.
      {nullptr, "wayland-tavelo-bogus",
       head +
           "DISPLAY tidak diisi dan sesi Wayland di WAYLAND_DISPLAY=wayland-tavelo-bogus tidak "
           "menjawab" +
           tail},
      {":987", "/nonexistent/wayland-0",
       head +
           "server X di DISPLAY=:987 tidak menjawab dan sesi Wayland di "
           "WAYLAND_DISPLAY=/nonexistent/wayland-0 tidak menjawab" +
           tail},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.display ? row.display : "(unset)") + " " +
                 (row.wayland ? row.wayland : "(unset)"));
    Ran ran = runTavelo({}, row.display, row.wayland);
    EXPECT_FALSE(ran.signalled) << "it died of a signal (core dumped: " << ran.coreDumped << ")";
    EXPECT_EQ(ran.exitCode, 1);
    EXPECT_EQ(ran.err, row.message);
    EXPECT_EQ(ran.out, "");
    EXPECT_FALSE(ran.coreFileLeft);
    EXPECT_EQ(ran.err.find("scripts/"), std::string::npos) << "an installed user has no scripts";
  }
}

}  // namespace
}  // namespace tavelo::testing
