// The real `tavelo` on a headless X server. Two processes of the same user:
// the second launch makes the first show its window again and ends with 0,
// starting nothing of its own. And quitting from the window's own button
// takes the virtual monitor away before the process ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>

#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/Monitors.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessXorg.h"
#include "support/SkipOutsideCI.h"
#include "ui/qt/XWindows.h"

namespace tavelo {
namespace {

using testing::ChildProcess;
using testing::pollUntil;
using testing::XWindows;

testing::TaveloApp::Options options(const testing::HeadlessXorg& xorg) {
  testing::TaveloApp::Options o;
  o.display = xorg.display();
  return o;
}

// With no tray to find it again by, the close button must not take the
// window off the screen (no window manager here to minimise it to).
TEST(Reopen, WithoutATrayTheCloseButtonLeavesTheWindowOnTheDesktop) {
  testing::HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  ASSERT_FALSE(testing::portListening(27183)) << "another program holds port 27183";
  testing::TaveloApp app(options(xorg));
  ASSERT_EQ(app.start(), "");
  ASSERT_TRUE(app.waitListening(true, 20)) << app.tail();
  XWindows x(xorg.display());
  ASSERT_TRUE(x.ok());
  ASSERT_FALSE(x.hasTray());
  xcb_window_t window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = x.viewable("Tavelo")) != 0; }, 10)) << app.tail();
  x.requestClose(window);
  // The close is answered at once; give it time to have been.
  EXPECT_FALSE(pollUntil([&] { return x.viewable("Tavelo") == 0; }, 2))
      << "hidden with no tray to bring it back";
  EXPECT_TRUE(app.running());
  EXPECT_EQ(app.quit(), 0);
}

TEST(Reopen, SecondLaunchShowsTheRunningWindowAndExitsZero) {
  testing::HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  ASSERT_FALSE(testing::portListening(27183)) << "another program holds port 27183";
  XWindows x(xorg.display());
  ASSERT_TRUE(x.ok());
  // A tray host, so that closing hides as a tray program's window does.
  ChildProcess::Options trayOptions;
  trayOptions.env = {{"DISPLAY", xorg.display()}};
  ChildProcess tray({"/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
                     "--width", "120", "--SetDockType", "true"},
                    trayOptions);
  if (!tray.started() || !pollUntil([&] { return x.hasTray(); }, 15)) {
    if (testing::HeadlessXorg::inCI()) FAIL() << "no tray from trayer (scripts/install-deps.sh)";
    TAVELO_SKIP_OUTSIDE_CI() << "trayer is not installed";
  }
  testing::TaveloApp first(options(xorg));
  ASSERT_EQ(first.start(), "");
  ASSERT_TRUE(first.waitListening(true, 20)) << first.tail();
  xcb_window_t window = 0;
  ASSERT_TRUE(pollUntil([&] { return (window = x.viewable("Tavelo")) != 0; }, 10)) << first.tail();

  // With a tray, closing only hides the window; the program keeps running.
  x.requestClose(window);
  ASSERT_TRUE(pollUntil([&] { return x.viewable("Tavelo") == 0; }, 10));
  EXPECT_TRUE(first.running());

  ChildProcess::Options o;
  o.env = {{"HOME", first.home()},
           {"DISPLAY", xorg.display()},
           {"ANDROID_HOME", first.home() + "/sdk"},
           {"QT_QPA_PLATFORM", "xcb"},
           {"XDG_CONFIG_HOME", first.home() + "/.config"},
           {"XDG_RUNTIME_DIR", first.home()}};
  o.outputFile = first.home() + "/second.out";
  const size_t logBefore = first.logMessages().size();
  ChildProcess second({testing::taveloBinary()}, o);
  ASSERT_TRUE(second.started()) << second.error();
  EXPECT_EQ(second.waitExit(15), 0);
  EXPECT_TRUE(pollUntil([&] { return x.viewable("Tavelo") != 0; }, 10))
      << "the running instance shows its window again";
  EXPECT_TRUE(first.running());
  // Nothing of a second system started: no server of its own (it would have
  // failed on the taken port) and no bridge polling adb with a second process.
  auto messages = first.logMessages();
  for (size_t i = logBefore; i < messages.size(); ++i)
    EXPECT_EQ(messages[i].rfind("Tavelo: server gagal", 0), std::string::npos) << messages[i];
  EXPECT_EQ(first.quit(), 0);
}

// Each way of quitting that reaches the program from outside: the window's
// button and SIGINT (SIGTERM is the end-to-end suite's way of stopping it).
TEST(Quit, TheWindowsButtonAndSigintReleaseTheMonitorAndEndTheProgram) {
  testing::HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  for (const char* way : {"window button", "SIGINT"}) {
    SCOPED_TRACE(way);
    ASSERT_FALSE(testing::portListening(27183)) << "another program holds port 27183";
    testing::TaveloApp app(options(xorg));
    ASSERT_EQ(app.start(), "");
    ASSERT_TRUE(app.waitListening(true, 20)) << app.tail();
    phone::PhoneOptions o;
    o.width = 2340;
    o.height = 1080;
    phone::PhoneClient phone(o);
    ASSERT_EQ(phone.connect(), "");
    ASSERT_TRUE(pollUntil([&] { return testing::extraMonitor(xorg).has_value(); }, 15))
        << app.tail();

    if (std::string(way) == "SIGINT") {
      kill(app.pid(), SIGINT);
    } else {
      // The preset's mode is applied a moment after the monitor appears and
      // moves the screens about; look for the button once that has settled.
      EXPECT_GE(app.waitForLog("Tavelo: mode ", 10), 0) << app.tail();
      XWindows x(xorg.display());
      ASSERT_TRUE(x.ok());
      // "Keluar Tavelo" closes the control row on the right, level with the
      // red pause button; 30 points in from the window's right edge is in it.
      // Found afresh for each try, in case the window was still moving.
      pollUntil(
          [&] {
            xcb_window_t window = x.viewable("Tavelo");
            auto rect = window ? x.rect(window) : std::nullopt;
            auto pause = window ? x.findColour(window, 0xff3b30, 24) : std::nullopt;
            if (rect && pause) x.click(rect->x + rect->width - 30, pause->second + 8);
            return pollUntil([&] { return !app.running(); }, 2);
          },
          15, 0);
    }
    EXPECT_TRUE(pollUntil([&] { return !app.running(); }, 15)) << app.tail();
    EXPECT_EQ(app.quit(1), 0) << "the program's exit code";
    EXPECT_FALSE(testing::extraMonitor(xorg).has_value()) << "the monitor outlived the program";
  }
}

}  // namespace
}  // namespace tavelo
