// The X11 grants checked on real X servers: a headless Xorg has every
// extension Tavelo needs; Xvfb started without some of them shows which one
// is missing, in the window's and the status line's words.
#include "platform/linux/PermissionsX11.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "support/HeadlessXorg.h"
#include "support/SkipOutsideCI.h"

namespace tavelo {
namespace {

using platform::linux::X11Permissions;
using tavelo::testing::HeadlessXorg;

// Xvfb with some extensions switched off, on a display number it picks
// itself (-displayfd). Stopped and reaped by the destructor.
class Xvfb {
 public:
  // Returns once the server has written its display number or the pipe has closed. If no number
  // arrives, display() stays empty, which callers must check before using it.
  explicit Xvfb(const std::vector<std::string>& disabled) {
    int fds[2];
    // Leaves pid_ at -1, so the destructor has nothing to stop.
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      // The write end's number is passed on the command line; pipe() sets no close-on-exec flag,
      // so the descriptor stays open across execvp.
      std::vector<std::string> args{"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                    "-nolisten", "tcp",        "-screen",
                                    "0",         "640x480x24"};
      for (const auto& e : disabled) {
        args.push_back("-extension");
        args.push_back(e);
      }
      // These pointers refer into the strings of args, so args must not change from here on.
      // execvp needs the null pointer at the end.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("Xvfb", argv.data());
      // Reached only if execvp fails. _exit leaves without running the exit handlers or flushing
      // the stdio buffers copied from the test process.
      _exit(127);
    }
    // Without this the parent would hold a write end itself, and the read below would never see
    // end of file if the child died without answering.
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) display_ = ":" + number;
  }
  ~Xvfb() {
    // The guard is vital: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

bool haveXvfb() { return system("command -v Xvfb >/dev/null 2>&1") == 0; }

TEST(PermissionsX11, AHeadlessXorgHasEverythingAndNoSettingsPages) {
  HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  X11Permissions permissions(xorg.display());
  EXPECT_TRUE(permissions.preflightScreenCaptureAccess());
  EXPECT_TRUE(permissions.requestScreenCaptureAccess());
  EXPECT_TRUE(permissions.isAccessibilityTrusted());
  EXPECT_TRUE(permissions.promptAccessibilityTrust());
  auto texts = permissions.texts();
  EXPECT_EQ(texts.boxTitle, "Dukungan server X");
  EXPECT_EQ(texts.screenTitle, "Tangkapan layar");
  EXPECT_EQ(texts.screenDetail, "SHM, DAMAGE dan RandR di server X");
  EXPECT_EQ(texts.axTitle, "Sentuhan");
  EXPECT_EQ(texts.axDetail, "XTEST di server X, untuk klik");
  EXPECT_FALSE(texts.settingsPages);
}

TEST(PermissionsX11, AServerWithoutAnExtensionSaysWhichOneIsMissing) {
  if (!haveXvfb()) TAVELO_SKIP_OUTSIDE_CI() << "needs Xvfb (Debian package xvfb)";
  struct Row {
    std::vector<std::string> disabled;
    bool capture;
    bool input;
    std::string screenDetail;
    std::string screenPart;
    std::string axDetail;
  };
  // Screen capture depends on SHM, DAMAGE and RandR, input only on XTEST, so either can fail
  // alone. The server is told "MIT-SHM" and "RANDR", while the texts say SHM and RandR. With
  // several missing, the last is joined by "dan".
  const std::vector<Row> rows = {
      {{"DAMAGE"},
       false,
       true,
       "Server X tidak punya DAMAGE",
       "server X tanpa DAMAGE",
       "XTEST di server X, untuk klik"},
      {{"MIT-SHM", "XTEST"},
       false,
       false,
       "Server X tidak punya SHM",
       "server X tanpa SHM",
       "Server X tidak punya XTEST"},
      {{"MIT-SHM", "DAMAGE", "RANDR"},
       false,
       true,
       "Server X tidak punya SHM, DAMAGE dan RandR",
       "server X tanpa SHM, DAMAGE dan RandR",
       "XTEST di server X, untuk klik"},
  };
  for (const auto& row : rows) {
    std::string name;
    for (const auto& e : row.disabled) name += e + " ";
    SCOPED_TRACE("without " + name);
    // Lives for one row: permissions, declared later, is destroyed first, and then the server is
    // stopped and reaped before the next one starts.
    Xvfb server(row.disabled);
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    X11Permissions permissions(server.display());
    EXPECT_EQ(permissions.preflightScreenCaptureAccess(), row.capture);
    EXPECT_EQ(permissions.isAccessibilityTrusted(), row.input);
    auto texts = permissions.texts();
    EXPECT_EQ(texts.screenDetail, row.screenDetail);
    EXPECT_EQ(texts.screenMissingPart, row.screenPart);
    EXPECT_EQ(texts.axDetail, row.axDetail);
    // Expected in every row, even where XTEST is present: this text does not depend on the result
    // of the check.
    EXPECT_EQ(texts.axMissingPart, "server X tanpa XTEST (untuk sentuhan)");
    EXPECT_EQ(texts.screenMissingTitle, "Tersambung, tapi layar tidak bisa ditangkap");
  }
}

TEST(PermissionsX11, NoServerIsNeitherGrant) {
  // Nothing is expected to listen on this display, so both checks answer false, and the texts
  // report an unreachable server instead of listing extensions.
  X11Permissions permissions(":9999");
  EXPECT_FALSE(permissions.preflightScreenCaptureAccess());
  EXPECT_FALSE(permissions.isAccessibilityTrusted());
  EXPECT_EQ(permissions.texts().screenDetail, "Server X tidak terjangkau");
  EXPECT_EQ(permissions.texts().screenMissingPart, "server X tidak terjangkau");
  EXPECT_EQ(permissions.texts().axMissingPart, "") << "said once, by the first part";
}

}  // namespace
}  // namespace tavelo
