// The real tavelo around the happy path: a hand-edited settings file with
// values that used to leave the phone without a picture, and a start after a
// Tavelo that was killed while it streamed.
#include <signal.h>

#include <algorithm>

#include "E2EFixture.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

phone::Rgb rgbOf(uint32_t c) {
  return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
}

int tavelosMonitors(const HeadlessXorg& xorg) {
  auto monitors = listMonitors(xorg);
  return static_cast<int>(std::count_if(monitors.begin(), monitors.end(),
                                        [](const XMonitor& m) { return m.name == "Tavelo (HP)"; }));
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
  EXPECT_LT(status.keyframes, status.framePackets);
  EXPECT_EQ(app_->countLog("Tavelo: encode gagal -12903"), 0);
}

TEST_F(TaveloE2E, AStartAfterAKilledTaveloLeavesOneMonitorAndQuittingNone) {
  startTavelo();
  {
    auto phone = connectPhone(2340, 1080);
    ASSERT_TRUE(waitDecoded(*phone, 1));
    ASSERT_TRUE(settledMonitor());
    ASSERT_EQ(kill(app().pid(), SIGKILL), 0);
    ASSERT_TRUE(pollUntil([&] { return !app().running(); }, 10));
  }
  ASSERT_EQ(tavelosMonitors(xorg()), 1) << "the killed run took its monitor with it";

  startTavelo();
  EXPECT_GE(app().waitForLog("Tavelo: sisa Tavelo sebelumnya dihapus: output DUMMY1", 5), 0)
      << app().tail();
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

}  // namespace
}  // namespace tavelo::testing
