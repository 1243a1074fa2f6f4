// The monitor's work on the displays queue, seen from the controller: preset
// switches asked for while one is on its way, a removal and the program's end
// during a switch. The simulated displays refuse any call off that queue.

#include <gtest/gtest.h>

#include "World.h"

namespace tavelo::testing {
namespace {

// A phone of 2340 x 1080: "besar" 1170x540, "seimbang" 1560x720, "luas" 2340x1080.
constexpr const char* kBesar = "Tavelo: mode besar 1170x540 -> 0";
constexpr const char* kSeimbang = "Tavelo: mode seimbang 1560x720 -> 0";
constexpr const char* kLuas = "Tavelo: mode luas 2340x1080 -> 0";

struct Streaming {
  World w;
  size_t switches = 0;
  Streaming() {
    w.launch();
    w.streaming(2340, 1080);
    EXPECT_EQ(w.log.count(kSeimbang), 1);
    switches = w.sim.displays->modeSwitches().size();
  }
  size_t newSwitches() const { return w.sim.displays->modeSwitches().size() - switches; }
};

TEST(DisplaysQueue, PresetsPickedDuringASwitchAreOneSwitchToTheNewestAfterIt) {
  Streaming s;
  s.w.app->state().onPreset("besar");
  EXPECT_TRUE(s.w.app->screen().switching());
  EXPECT_EQ(s.newSwitches(), 0u) << "the switch waits for the desktop on main";
  s.w.app->state().onPreset("luas");
  s.w.app->state().onPreset("seimbang");
  EXPECT_EQ(s.w.sim.defaults->stringForKey("preset"), "seimbang");
  EXPECT_EQ(s.w.app->state().presetKey(), "seimbang");
  s.w.run(0);
  EXPECT_FALSE(s.w.app->screen().switching());
  ASSERT_EQ(s.newSwitches(), 2u);
  EXPECT_EQ(s.w.log.count(kBesar), 1);
  EXPECT_EQ(s.w.log.count(kLuas), 0) << "a queued switch that a newer one replaced ran";
  EXPECT_EQ(s.w.log.count(kSeimbang), 2);
  auto modes = s.w.sim.displays->modeSwitches();
  EXPECT_EQ(modes[modes.size() - 2].mode.width, 1170);
  EXPECT_EQ(modes.back().mode.width, 1560);
  // Capture restarts at the mode the switches ended on.
  size_t streams = s.w.streamsMade();
  s.w.run(1.0);
  EXPECT_GT(s.w.streamsMade(), streams);
  EXPECT_TRUE(s.w.capturing());
}

// The user picks twice more while the desktop is still switching to the
// first pick: the picks wait for it, and only the newest follows.
TEST(DisplaysQueue, PresetsPickedWhileTheDesktopSwitchesWaitAndOnlyTheNewestFollows) {
  Streaming s;
  int during = 0;
  s.w.sim.displays->setOnModeSwitch([&](const auto&) {
    if (during++ > 0) return;
    s.w.sim.mainQueue->async([&] {
      EXPECT_TRUE(s.w.app->screen().switching()) << "the first switch reported before it ended";
      s.w.app->state().onPreset("luas");
      s.w.app->state().onPreset("seimbang");
    });
  });
  s.w.app->state().onPreset("besar");
  s.w.run(0);
  EXPECT_EQ(during, 2) << "not one switch after the first";
  EXPECT_EQ(s.w.log.count(kBesar), 1);
  EXPECT_EQ(s.w.log.count(kLuas), 0) << "a pick that a newer one replaced was switched to";
  EXPECT_EQ(s.w.log.count(kSeimbang), 2);
  EXPECT_EQ(s.w.sim.displays->modeSwitches().back().mode.width, 1560);
  EXPECT_FALSE(s.w.app->screen().switching());
}

TEST(DisplaysQueue, ARemovalDuringASwitchComesAfterItAndDropsTheQueuedOne) {
  Streaming s;
  s.w.app->state().onPreset("besar");
  s.w.app->state().onPreset("luas");
  s.w.app->togglePause();  // removes the monitor
  EXPECT_FALSE(s.w.monitorUp());
  s.w.run(0);
  EXPECT_EQ(s.w.liveMonitors(), 0u);
  EXPECT_EQ(s.newSwitches(), 1u) << "the switch on its way ran, then the removal";
  EXPECT_EQ(s.w.log.count(kBesar), 1);
  EXPECT_EQ(s.w.log.count(kLuas), 0) << "a switch ran for a monitor already removed";
  size_t streams = s.w.streamsMade();
  s.w.run(2.0);
  EXPECT_EQ(s.w.streamsMade(), streams) << "capture restarted for a removed monitor";
}

TEST(DisplaysQueue, QuittingDuringASwitchLeavesNoMonitorOnTheDesktop) {
  Streaming s;
  s.w.app->state().onPreset("luas");
  s.w.app->state().onQuit();
  EXPECT_TRUE(s.w.sim.application->terminated());
  EXPECT_EQ(s.w.liveMonitors(), 0u) << "the end did not wait for the monitor's removal";
  s.w.run(1.0);
  EXPECT_EQ(s.w.liveMonitors(), 0u);
  EXPECT_EQ(s.w.log.count(kLuas), 0) << "a switch ran for a monitor already removed";
}

}  // namespace
}  // namespace tavelo::testing
