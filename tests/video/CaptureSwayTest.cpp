// Capture on a real headless sway (started by the test as nobody), through
// the Capturer as the application runs it: the capture contract every
// backend passes, with sway painting the output's background (swaybg, a
// client of its own), then sway's own cases: the output listed in pixels at
// double density, and the cursor drawn where input put it.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdio>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "CaptureContract.h"
#include "CaptureFrames.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/wlroots/CaptureSway.h"
#include "platform/wlroots/DisplaysSway.h"
#include "platform/wlroots/EventsSway.h"
#include "support/HeadlessSway.h"
#include "support/MainPlayedByTest.h"
#include "video/Capturer.h"

namespace tavelo {
namespace {

using tavelo::testing::HeadlessSway;
using testing::showsCursorAt;

// A sway of its own for each test, with a virtual monitor (1170x540,
// "besar") whose background sway paints.
struct SwayCaptureHarness {
  static constexpr bool kListsOnlyTheMonitor = true;  // not the desktop's HEADLESS-1
  static constexpr const char* kServiceName = "wlroots screencopy";
  // sway 1.7 cannot remove an output: the end here is the compositor's.
  static constexpr const char* kEndedText = "Sambungan ke compositor putus";

  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}

  void setUp() {
    TAVELO_REQUIRE_SWAY(sway_);
    sway_.exportEnvironment();
    displays_ = platform::wlroots::SwayDisplays::create(
        std::make_shared<platform::wlroots::SwayIpc>(sway_.swaySocket()));
    events_ = std::make_shared<platform::wlroots::SwayEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    id_ = screen_->display->displayID();
    output_ = displays_->target(id_)->name;
    capture_ = std::make_shared<platform::wlroots::SwayScreenCapture>(displays_);
  }
  void tearDown() { screen_.reset(); }
  std::shared_ptr<platform::ScreenCapture> capture() { return capture_; }
  uint32_t displayID() const { return id_; }
  platform::Rect listing() const { return {1920, 0, 1170, 540}; }
  void change(int step) { paint(kColours[step % 3]); }
  bool shows(const platform::PixelBuffer& p, int step) const {
    // The middle and both corners: the stream is the whole output.
    const uint32_t c = kColours[step % 3];
    return testing::showsColour(p, 1170, 540, c) && testing::showsColour(p, 2, 2, c) &&
           testing::showsColour(p, 2337, 1077, c);
  }
  void endMonitor() { ASSERT_EQ(kill(sway_.pid(), SIGKILL), 0); }

  // sway paints the output's background (its swaybg, as nobody).
  void paint(uint32_t rgb) {
    char colour[8];
    std::snprintf(colour, sizeof colour, "#%06x", rgb & 0xffffff);
    ASSERT_NE(sway_.swaymsg({"output", output_, "bg", colour, "solid_color"}).find("true"),
              std::string::npos);
  }
  void pointAt(double x, double y) {
    platform::Rect b = displays_->bounds(id_);
    ASSERT_TRUE(events_->postMouse(platform::MouseEventType::mouseMoved, {b.x + x, b.y + y},
                                   platform::MouseButton::left, {}));
  }

  static constexpr uint32_t kColours[] = {0xff0000, 0x0000ff, 0x20c040};
  HeadlessSway sway_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<platform::wlroots::SwayDisplays> displays_;
  std::shared_ptr<platform::wlroots::SwayEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  uint32_t id_ = 0;
  std::string output_;
  std::shared_ptr<platform::wlroots::SwayScreenCapture> capture_;
};

}  // namespace
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Sway, CaptureContract, SwayCaptureHarness);
}  // namespace testing
namespace {

// sway's own cases, in the contract's fixture.
class CaptureSwayTest : public testing::CaptureContract<SwayCaptureHarness> {};

TEST_F(CaptureSwayTest, ListsTheVirtualMonitorInPixelsAtDoubleDensity) {
  ASSERT_TRUE(harness_.screen_->apply(harness_.screen_->presets()[1]));  // 1560x720 points
  std::promise<std::vector<platform::CaptureDisplay>> done;
  harness_.capture_->getShareableContent([&](auto content, auto) {
    done.set_value(content ? content->displays : std::vector<platform::CaptureDisplay>{});
  });
  auto listed = done.get_future().get();
  ASSERT_EQ(listed.size(), 1u) << "only our output, not the desktop's own";
  EXPECT_EQ(listed[0].displayID, harness_.id_);
  EXPECT_EQ(listed[0].x, 1920);
  EXPECT_EQ(listed[0].width, 3120);
  EXPECT_EQ(listed[0].height, 1440);
}

TEST_F(CaptureSwayTest, TheCursorIsDrawnWhereInputPutIt) {
  harness_.paint(0x000000);
  harness_.pointAt(300, 200);
  ASSERT_FALSE(startCapture().has_value());
  ASSERT_TRUE(log_.waitForAny(0));
  // In stream pixels: twice the output's points.
  const std::pair<int, int> moves[] = {{1000, 100}, {200, 400}};
  for (auto [x, y] : moves) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    size_t before = log_.count();
    harness_.pointAt(x, y);
    EXPECT_TRUE(log_.waitFor(
        before, [x = 2 * x, y = 2 * y](const auto& p) { return showsCursorAt(p, x, y); }));
  }
}

TEST_F(CaptureSwayTest, APointersMoveOnAStillScreenBringsAFrame) {
  harness_.paint(0x000000);
  harness_.pointAt(100, 100);
  ASSERT_FALSE(startCapture().has_value());
  ASSERT_TRUE(log_.waitFor(0, [](const auto& p) { return showsCursorAt(p, 200, 200); }));
  const size_t before = log_.count();
  harness_.pointAt(500, 300);
  EXPECT_TRUE(log_.waitFor(before, [](const auto& p) { return showsCursorAt(p, 1000, 600); }))
      << "the pointer's move damages the output";
}

}  // namespace
}  // namespace tavelo
