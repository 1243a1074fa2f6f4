// The real tavelo around the happy path: a hand-edited settings file with
// values that used to leave the phone without a picture, a start after a
// Tavelo that was killed while it streamed, and an adb that hangs at quit.
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "E2EFixture.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

// Unpacks 0xRRGGBB, so 0x00ff00 gives {0, 255, 0}. Red is shifted but not masked, so the top byte
// has to be zero.
phone::Rgb rgbOf(uint32_t c) {
  return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
}

// A count and not a yes or no, so that a leftover monitor beside a new one shows up as 2.
int tavelosMonitors(const HeadlessXorg& xorg) {
  auto monitors = listMonitors(xorg);
  return static_cast<int>(std::count_if(monitors.begin(), monitors.end(),
                                        [](const XMonitor& m) { return m.name == "Tavelo (HP)"; }));
}

TEST_F(TaveloE2E, AFreshHomeAfterARunHasTheLogInTheStateFolderAndNothingOfAnotherSystem) {
  startTavelo();
  ASSERT_GE(app().waitForLog("Tavelo: ", 10), 0) << app().tail();
  ASSERT_EQ(app().quit(), 0);
  const std::string home = app().home();
  struct stat file {
  }, folder{};
  // lstat does not follow links: a symlink put in place of the log or its folder would be judged
  // by its own mode.
  ASSERT_EQ(lstat((home + "/.local/state/tavelo/tavelo.log").c_str(), &file), 0);
  ASSERT_EQ(lstat((home + "/.local/state/tavelo").c_str(), &folder), 0);
  // The mask drops the file type bits and keeps setuid, setgid and sticky, so the permissions must
  // match exactly.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(folder.st_mode & 07777, 0700u);
  EXPECT_FALSE(std::filesystem::exists(home + "/Library"));
}

TEST_F(TaveloE2E, ZeroFpsAndZeroStreamWidthInTheSettingsFileStillGivePictures) {
  app_ = std::make_unique<TaveloApp>(
      TaveloApp::Options{xorg().display(), {}, {}, "", {{"fps", "0"}, {"streamWidth", "0"}}});
  ASSERT_EQ(app_->start(), "");
  ASSERT_TRUE(app_->waitListening(true, 20)) << app_->tail();
  EXPECT_GE(
      app_->waitForLog("Tavelo: pengaturan fps \"0\" tidak berlaku (1 sampai 240), pakai 60", 5),
      0);
  EXPECT_GE(
      app_->waitForLog(
          "Tavelo: pengaturan streamWidth \"0\" tidak berlaku (16 sampai 8192), pakai 2340", 5),
      0);
  // The same width as the fallback named in the log line above.
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1)) << app_->tail();
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  // Every frame a keyframe showing uniform grey (fps 0) or no frame at all
  // (width 0) was the fault: each colour painted must arrive, mostly as
  // P-frames.
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x000000);
  ASSERT_TRUE(window.ok()) << window.error();
  // The window starts black and each colour is far from the one before it, so a stale picture
  // cannot pass for the new one. The tolerance of 32 leaves room for lossy encoding.
  for (uint32_t colour : {0xff0000u, 0x00ff00u, 0x0000ffu, 0xffffffu}) {
    window.fill(colour);
    EXPECT_TRUE(phone->waitForPicture(
        [colour](const phone::Picture& p) {
          return phone::colourDistance(p.meanRgb(p.width / 2, p.height / 2, 2), rgbOf(colour)) < 32;
        },
        10))
        << "colour " << std::hex << colour;
  }
  auto status = phone->status();
  EXPECT_EQ(status.decodeFailures, 0);
  // Strictly less: at least one packet was no keyframe, and a run with no packets fails too (0 <
  // 0).
  EXPECT_LT(status.keyframes, status.framePackets);
  EXPECT_EQ(app_->countLog("Tavelo: encode gagal -12903"), 0);
}

TEST_F(TaveloE2E, AStartAfterAKilledTaveloLeavesOneMonitorAndQuittingNone) {
  startTavelo();
  {
    auto phone = connectPhone(2340, 1080);
    ASSERT_TRUE(waitDecoded(*phone, 1));
    ASSERT_TRUE(settledMonitor());
    // SIGKILL cannot be caught, so tavelo gets no chance to remove its monitor.
    ASSERT_EQ(kill(app().pid(), SIGKILL), 0);
    ASSERT_TRUE(pollUntil([&] { return !app().running(); }, 10));
  }
  // The rest of the test needs this leftover; without it there would be nothing for the next start
  // to clear.
  ASSERT_EQ(tavelosMonitors(xorg()), 1) << "the killed run took its monitor with it";

  startTavelo();
  EXPECT_GE(app().waitForLog("Tavelo: sisa Tavelo sebelumnya dihapus: output DUMMY1", 5), 0)
      << app().tail();
  // Checked before a phone connects, so the one monitor counted further down is new and not the
  // leftover.
  EXPECT_EQ(tavelosMonitors(xorg()), 0);
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  ASSERT_TRUE(settledMonitor());
  EXPECT_EQ(tavelosMonitors(xorg()), 1);
  EXPECT_EQ(listMonitors(xorg()).size(), 2u) << "a monitor beside DUMMY0 and Tavelo's";
  EXPECT_EQ(app().quit(10), 0);
  EXPECT_TRUE(pollUntil([&] { return tavelosMonitors(xorg()) == 0; }, 5));
  EXPECT_FALSE(extraMonitor(xorg()));
}

// True once `pid` is gone or a zombie.
bool ended(pid_t pid) {
  // A pid that is gone has no stat file, so the first read fails and counts as ended. A zombie
  // still has one, with state Z, until its parent reaps it.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidField, name, state;
  if (!(stat >> pidField >> name >> state)) return true;
  return state == "Z" || state == "X";
}

TEST_F(TaveloE2E, AnAdbHangingAtQuitEndsWithItsChildren) {
  app_ = std::make_unique<TaveloApp>(TaveloApp::Options{xorg().display(), {}, {}, "", {}});
  // An adb that never answers `devices` and has started a child of its own.
  const std::string tools = app().home() + "/sdk/platform-tools";
  {
    std::ofstream adb(tools + "/adb", std::ios::trunc);
    // The order matters: child.pid is complete before adb.pid appears, and the mv makes adb.pid
    // appear whole. Whoever reads a pid from adb.pid can therefore read child.pid at once. The
    // final wait keeps the shell hanging as long as its sleep runs.
    adb << "#!/bin/sh\n"
           "dir=$(dirname \"$0\")\n"
           "sleep 300 &\n"
           "echo $! > \"$dir/child.pid\"\n"
           "echo $$ > \"$dir/adb.pid.tmp\" && mv \"$dir/adb.pid.tmp\" \"$dir/adb.pid\"\n"
           "wait\n";
  }
  ASSERT_EQ(app().start(), "");
  ASSERT_TRUE(app().waitListening(true, 20)) << app().tail();
  // Gives 0 while the file is missing or empty, which the poll below takes as not yet.
  auto pidIn = [&](const std::string& file) {
    std::ifstream in(tools + "/" + file);
    pid_t pid = 0;
    in >> pid;
    return pid;
  };
  ASSERT_TRUE(pollUntil([&] { return pidIn("adb.pid") > 0; }, 10)) << "adb was not run";
  const pid_t adb = pidIn("adb.pid");
  const pid_t child = pidIn("child.pid");
  ASSERT_GT(child, 0);
  // Had adb already ended by itself, the check after quit would prove nothing.
  ASSERT_FALSE(ended(adb));
  EXPECT_EQ(app().quit(10), 0);
  // Both are checked, since killing only the shell would leave its sleep running as an orphan.
  EXPECT_TRUE(pollUntil([&] { return ended(adb) && ended(child); }, 5))
      << "a hung adb (or its child) outlived tavelo";
  // The check above does not stop the test, so this is reached after a failure too and no
  // 300-second sleep stays behind.
  kill(child, SIGKILL);
  kill(adb, SIGKILL);
}

}  // namespace
}  // namespace tavelo::testing
