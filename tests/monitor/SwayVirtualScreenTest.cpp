// The sway backend's virtual monitor on a real headless sway (started by the
// test as nobody): the same Displays contract X11 and Mutter keep, an output
// of the phone's shape to the right of the desktop, every preset at its
// density, outputs that sway 1.7 cannot remove taken again instead of piling
// up, and names that are not sway's own kept out of its commands.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <memory>

#include "DisplaysContract.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/wlroots/DisplaysSway.h"
#include "support/HeadlessSway.h"
#include "support/LogCapture.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"

namespace tavelo {
namespace {

using platform::DisplayMode;
using platform::Rect;
using platform::wlroots::parseOutputs;
using platform::wlroots::SwayDisplays;
using platform::wlroots::SwayIpc;
using platform::wlroots::SwayOutput;
using tavelo::testing::HeadlessSway;
using tavelo::testing::LogCapture;

// Each test gets its own headless sway, with the backend talking to it through ipc_ and the checks
// asking it from outside through swaymsg. Callbacks meant for the main thread land on main_, a
// simulated queue, so they run only when the test runs sim_.
class SwayVirtualScreenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVELO_REQUIRE_SWAY(sway_);
    ipc_ = std::make_shared<SwayIpc>(sway_.swaySocket());
    displays_ = SwayDisplays::create(ipc_);
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
  }

  // sway's outputs, asked from outside with swaymsg.
  std::vector<SwayOutput> outputs() const {
    // With exceptions turned off, an answer that is not JSON becomes a discarded value instead of
    // throwing out of the test.
    auto reply = nlohmann::json::parse(sway_.swaymsg({"-r", "-t", "get_outputs"}), nullptr, false);
    return parseOutputs(reply);
  }
  // Runs swaymsg afresh on each call, so the result is sway's state now and not a remembered one.
  // A name that sway does not list gives nullopt.
  std::optional<SwayOutput> output(const std::string& name) const {
    for (const auto& o : outputs()) {
      if (o.name == name) return o;
    }
    return std::nullopt;
  }
  // Goes from the backend's display id to sway's output name through target(), then looks that
  // name up in sway's own listing. It is nullopt when either side does not know the display, so
  // callers assert it before reading fields.
  std::optional<SwayOutput> ours(uint32_t id) {
    auto t = displays_->target(id);
    return t ? output(t->name) : std::nullopt;
  }

  // Members are destroyed in reverse order, so screen_ and the backend let go of their outputs
  // while this sway still exists. Keep sway_ first.
  HeadlessSway sway_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<SwayIpc> ipc_;
  std::shared_ptr<SwayDisplays> displays_;
  std::unique_ptr<VirtualScreen> screen_;
};

TEST_F(SwayVirtualScreenTest, TheDisplaysContractHolds) {
  // The layout is in points: W x H points at either density.
  tavelo::testing::expectDisplaysContract(
      *displays_, [](const DisplayMode&) { return 1.0; },
      [&](uint32_t id, const DisplayMode& m) {
        auto o = ours(id);
        ASSERT_TRUE(o);
        // Pixels per point: 3120 pixels over 1560 points gives 2, and equal widths give 1. The
        // same number must come back as the output's scale.
        int64_t density = m.pixelWidth / m.width;
        EXPECT_EQ(o->modeWidth, m.width * density);
        EXPECT_EQ(o->modeHeight, m.height * density);
        EXPECT_EQ(o->scale, static_cast<double>(density));
        EXPECT_EQ(o->x, 1920) << "to the right of the desktop";
        EXPECT_EQ(o->y, 0);
      });
  // By now the contract run is over, and what it added to sway must not still take up desktop
  // space.
  for (const auto& o : outputs()) {
    if (o.name == "HEADLESS-1") continue;
    EXPECT_TRUE(platform::wlroots::isParked(o)) << o.name << " is left out of the way";
  }
}

TEST_F(SwayVirtualScreenTest, CreateAddsAnOutputOfThePhonesShapeRightOfTheDesktop) {
  LogCapture log;
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  ASSERT_TRUE(screen_->display);
  uint32_t id = screen_->display->displayID();
  EXPECT_EQ(log.count("Tavelo: monitor virtual dibuat, id " + std::to_string(id) + ", rasio 2.167"),
            1);
  // The desktop's own HEADLESS-1 and the new one.
  EXPECT_EQ(outputs().size(), 2u);
  // The desktop is 1920 wide, so the monitor starts at x 1920; its width is 540 * 19.5 / 9 = 1170.
  EXPECT_EQ(displays_->bounds(id), (Rect{1920, 0, 1170, 540}));
  auto o = ours(id);
  ASSERT_TRUE(o);
  EXPECT_EQ(o->scale, 1.0) << "the first mode is a single-density one";
  EXPECT_EQ(output("HEADLESS-1")->width, 1920) << "the desktop's own output is left alone";
}

TEST_F(SwayVirtualScreenTest, EveryPresetSwitchesTheOutputsModeAndScale) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_->display->displayID();
  auto presets = screen_->presets();
  auto order = presets;
  // Forwards and then backwards: besar, seimbang, luas, luas, seimbang, besar. That covers changes
  // of density in both directions and, in the middle, applying the preset that is already current,
  // which must succeed as well.
  order.insert(order.end(), presets.rbegin(), presets.rend());
  for (const auto& preset : order) {
    SCOPED_TRACE(preset.key);
    LogCapture log;
    ASSERT_TRUE(screen_->apply(preset));
    std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
    EXPECT_EQ(log.count("Tavelo: mode " + preset.key + " " + size + " -> 0"), 1);
    const int64_t density = preset.hiDPI ? 2 : 1;
    // Bounds are in points whatever the density: seimbang is 1560x720 here while the output's mode
    // is 3120x1440 at scale 2.
    EXPECT_EQ(displays_->bounds(id), (Rect{1920, 0, double(preset.width), double(preset.height)}));
    auto o = ours(id);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->modeWidth, density * preset.width);
    EXPECT_EQ(o->modeHeight, density * preset.height);
    EXPECT_EQ(o->scale, static_cast<double>(density));
  }
}

TEST_F(SwayVirtualScreenTest, AnOutputLeftByAnEarlierRunIsTakenAgain) {
  // The screen and its backend are destroyed at the end of each pass while sway runs on, so the
  // second and third passes meet the output that the pass before left.
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    // Each run its own backend, as each start of Tavelo has.
    auto displays = SwayDisplays::create(std::make_shared<SwayIpc>(sway_.swaySocket()));
    VirtualScreen screen(displays, main_);
    ASSERT_TRUE(screen.create(VirtualScreen::kDefaultAspect));
    EXPECT_EQ(outputs().size(), 2u) << "no second output beside the one left before";
    EXPECT_EQ(displays->bounds(screen.display->displayID()), (Rect{1920, 0, 1170, 540}));
  }
}

TEST_F(SwayVirtualScreenTest, TwoMonitorsAtOnceAreTwoOutputsSideBySide) {
  platform::VirtualDisplayDescriptor d;
  auto first = displays_->createVirtualDisplay(d);
  // Created before the first has any settings: a monitor still without a mode must not have its
  // output handed out a second time.
  auto second = displays_->createVirtualDisplay(d);
  ASSERT_TRUE(first && second);
  platform::VirtualDisplaySettings settings{false, {{800, 600, 60}}};
  ASSERT_TRUE(first->applySettings(settings));
  ASSERT_TRUE(second->applySettings(settings));
  EXPECT_NE(displays_->target(first->displayID())->name,
            displays_->target(second->displayID())->name);
  EXPECT_EQ(displays_->bounds(first->displayID()), (Rect{1920, 0, 800, 600}));
  // The second starts where the first ends: 1920 + 800 = 2720.
  EXPECT_EQ(displays_->bounds(second->displayID()), (Rect{2720, 0, 800, 600}));
}

TEST_F(SwayVirtualScreenTest, AnOutputThatWentAwayIsReportedOnce) {
  // sway 1.7 cannot unplug an output from outside; its end takes the output
  // with it just the same.
  int ended = 0;
  platform::VirtualDisplayDescriptor d;
  d.queue = main_;
  // Runs through main_, so ended stays 0 until sim_->runDue(), even after the loss has been
  // noticed.
  d.onTermination = [&] { ++ended; };
  auto display = displays_->createVirtualDisplay(d);
  ASSERT_TRUE(display);
  ASSERT_TRUE(display->applySettings({false, {{800, 600, 60}}}));
  uint32_t id = display->displayID();
  ASSERT_EQ(kill(sway_.pid(), SIGKILL), 0);
  // The kill takes effect at some moment after the call returns, so the bounds are polled until
  // they turn empty.
  ASSERT_TRUE(tavelo::testing::eventually([&] { return displays_->bounds(id) == Rect{}; }))
      << "the output of a sway that ended still had bounds";
  EXPECT_EQ(displays_->bounds(id), Rect{});
  sim_->runDue();
  EXPECT_EQ(ended, 1);
  // A lost output has no mode list at all, which is nullopt and not an empty list, and switching
  // its mode gives a nonzero status.
  EXPECT_FALSE(displays_->copyAllDisplayModes(id));
  EXPECT_NE(displays_->setDisplayMode(id, DisplayMode{800, 600, 800, 60, 1}), 0);
  // Letting go of the object could queue a second report, so the queue is run once more before
  // counting.
  display.reset();
  sim_->runDue();
  EXPECT_EQ(ended, 1) << "reported once, not again when let go";
}

TEST_F(SwayVirtualScreenTest, ASwayThatIsOnlySlowToAnswerLosesNoOutput) {
  int ended = 0;
  // A backend of its own, because the fixture's SwayIpc is made without the 300 ms given here.
  auto displays = SwayDisplays::create(
      std::make_shared<SwayIpc>(sway_.swaySocket(), std::chrono::milliseconds(300)));
  platform::VirtualDisplayDescriptor d;
  d.queue = main_;
  d.onTermination = [&] { ++ended; };
  auto display = displays->createVirtualDisplay(d);
  ASSERT_TRUE(display);
  ASSERT_TRUE(display->applySettings({false, {{800, 600, 60}}}));
  uint32_t id = display->displayID();
  // Stopped, sway takes the connection but answers nothing.
  ASSERT_EQ(kill(sway_.pid(), SIGSTOP), 0);
  // An expectation and not an assertion, so that a failure still reaches the SIGCONT below; a
  // stopped sway would not act on a polite request to end.
  EXPECT_EQ(displays->bounds(id), Rect{}) << "no answer, no bounds";
  ASSERT_EQ(kill(sway_.pid(), SIGCONT), 0);
  // If the unanswered question had been taken for a lost output, its report would be waiting on
  // the queue and would run here.
  sim_->runDue();
  EXPECT_EQ(ended, 0) << "a slow sway is no lost output";
  EXPECT_TRUE(tavelo::testing::eventually([&] {
    return displays->bounds(id) == Rect{1920, 0, 800, 600};
  })) << "the output is ours again once sway answers";
}

TEST(SwayOutputsTest, ParsesSwaysListing) {
  auto reply = nlohmann::json::parse(R"([
    {"name": "HEADLESS-1", "active": true, "rect": {"x": 0, "y": 0, "width": 1920, "height": 1080},
     "scale": 1.0, "transform": "normal",
     "current_mode": {"width": 1920, "height": 1080, "refresh": 60000}},
    {"name": "HEADLESS-2", "active": true, "rect": {"x": 32000, "y": 32000, "width": 32, "height": 32},
     "scale": 1.0, "transform": "90",
     "current_mode": {"width": 32, "height": 32, "refresh": 60000}},
    {"name": "DP-1", "active": false, "rect": {"x": 0, "y": 0, "width": 0, "height": 0}},
    {"nameless": true}
  ])");
  auto list = parseOutputs(reply);
  // The entry without a name is dropped, while the inactive DP-1 stays although it has no
  // current_mode.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].transform, "90");
  EXPECT_FALSE(platform::wlroots::isParked(list[0]));
  EXPECT_TRUE(platform::wlroots::isParked(list[1]));
  // HEADLESS-1 ends at 0 + 1920. Counting the parked output would give 32000 + 32 = 32032 and push
  // a new monitor far off the desktop.
  EXPECT_EQ(platform::wlroots::desktopRightEdge(list, {"HEADLESS-3"}), 1920)
      << "parked and inactive outputs are not the desktop";
  // An object where a list is expected gives no outputs.
  EXPECT_TRUE(parseOutputs(nlohmann::json::parse("{}")).empty());
}

}  // namespace
}  // namespace tavelo
