// The virtual monitor on a real X server (headless Xorg, dummy driver): the
// monitor appears to the right under its name, every preset switches the
// output's mode, releasing puts the screen back, and switching the output
// off from outside is reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <regex>
#include <thread>

#include "DisplaysContract.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/linux/DisplaysX11.h"
#include "support/HeadlessXorg.h"
#include "support/LogCapture.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"

namespace tavelo {
namespace {

using platform::Rect;
using platform::linux::X11Displays;
using tavelo::testing::HeadlessXorg;
using tavelo::testing::LogCapture;

// The X server is shared by the whole suite, while the displays object, the virtual screen and the
// simulated scheduler are new for each test. What a test leaves on the server is where the next
// one starts, and the expected numbers all count on DUMMY0 alone at 1920x1080.
class X11VirtualScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }

  void SetUp() override {
    TAVELO_REQUIRE_XORG(*xorg_);
    displays_ = std::make_shared<X11Displays>(xorg_->display());
    // A fatal failure here makes gtest skip the test body but still run TearDown, where resetting
    // a screen_ that was never made does nothing.
    ASSERT_TRUE(displays_->connected());
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
  }
  void TearDown() override {
    // The screen goes first, while the fixture still holds the displays object it was built on.
    screen_.reset();
    displays_.reset();
  }

  std::string query() const { return xorg_->output({"xrandr", "--query"}); }
  std::string monitors() const { return xorg_->output({"xrandr", "--listmonitors"}); }
  // Returns the size as "1920x1080", or an empty string if xrandr printed no size, so that the
  // caller's comparison fails with a readable value. The query is kept in q because the match
  // results point into that string.
  std::string screenSize() const {
    std::smatch m;
    std::string q = query();
    return std::regex_search(q, m, std::regex("current (\\d+) x (\\d+)"))
               ? m[1].str() + "x" + m[2].str()
               : "";
  }

  static std::unique_ptr<HeadlessXorg> xorg_;
  // Members are initialised in the order they are declared, so sim_ must stay above main_, which
  // is built from it.
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<X11Displays> displays_;
  std::unique_ptr<VirtualScreen> screen_;
};
std::unique_ptr<HeadlessXorg> X11VirtualScreenTest::xorg_;

TEST_F(X11VirtualScreenTest, CreateAddsANamedMonitorOfThePhonesShapeToTheRight) {
  LogCapture log;
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  ASSERT_TRUE(screen_->display);
  uint32_t id = screen_->display->displayID();
  EXPECT_EQ(log.count("Tavelo: monitor virtual dibuat, id " + std::to_string(id) + ", rasio 2.167"),
            1);

  std::string list = monitors();
  EXPECT_NE(list.find("Monitors: 2"), std::string::npos) << list;
  // Name, size in pixels over millimetres, and place: right of DUMMY0.
  EXPECT_NE(list.find("Tavelo (HP) 1170/145x540/67+1920+0"), std::string::npos) << list;
  // 1170 / 540 is 2.1667, the 2.167 in the log line. The monitor starts where the 1920 pixels of
  // DUMMY0 end, so the screen becomes 1920 + 1170 = 3090 wide. It stays 1080 high because 540 fits
  // beside the first monitor.
  EXPECT_EQ(displays_->bounds(id), (Rect{1920, 0, 1170, 540}));
  EXPECT_EQ(screenSize(), "3090x1080");
  EXPECT_EQ(displays_->scaleFactor(), 1);
}

// The contract works on the displays object directly and screen_ creates nothing here, so the size
// afterwards shows whether the contract's own monitors were all released.
TEST_F(X11VirtualScreenTest, TheDisplaysContractHolds) {
  tavelo::testing::expectDisplaysContract(*displays_);
  EXPECT_EQ(screenSize(), "1920x1080");
}

TEST_F(X11VirtualScreenTest, EveryPresetSwitchesTheOutputsMode) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_->display->displayID();
  // Reverse order too: a switch to a smaller mode must also shrink the screen.
  auto presets = screen_->presets();
  auto order = presets;
  // For presets A, B, C the order is A, B, C, C, B, A. The last one is thus applied twice in a
  // row, and a switch to the mode already in use must succeed and log its line too.
  order.insert(order.end(), presets.rbegin(), presets.rend());
  for (const auto& preset : order) {
    SCOPED_TRACE(preset.key);
    // Each step has its own capture: every preset comes up twice in the order, so one capture for
    // the whole loop would count its line twice.
    LogCapture log;
    ASSERT_TRUE(screen_->apply(preset));
    std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
    EXPECT_EQ(log.count("Tavelo: mode " + preset.key + " " + size + " -> 0"), 1);
    EXPECT_EQ(displays_->bounds(id), (Rect{1920, 0, static_cast<double>(preset.width),
                                           static_cast<double>(preset.height)}));
    std::string q = query();
    // xrandr puts a star right after the refresh rate of the mode in use. Without the star in the
    // pattern, a mode that is merely listed for the output would pass.
    EXPECT_TRUE(std::regex_search(q, std::regex("tavelo-" + size + " +[0-9.]+\\*")))
        << "not the current mode:\n"
        << q;
    // The fixed height holds only while no preset is taller than the 1080 of DUMMY0.
    EXPECT_EQ(screenSize(), std::to_string(1920 + preset.width) + "x1080");
    // Only the pixels change with a preset: the size in millimetres stays 145 by 67, whatever the
    // mode.
    EXPECT_NE(monitors().find("Tavelo (HP) " + std::to_string(preset.width) + "/145x" +
                              std::to_string(preset.height) + "/67+1920+0"),
              std::string::npos)
        << monitors();
  }
}

TEST_F(X11VirtualScreenTest, ReleasingRemovesTheMonitorAndShrinksTheScreen) {
  ASSERT_TRUE(screen_->create(20.0 / 9.0));
  // At 20:9 the third preset is 2400 pixels wide, hence 1920 + 2400 = 4320 below.
  ASSERT_TRUE(screen_->apply(screen_->presets()[2]));
  EXPECT_EQ(screenSize(), "4320x1080");
  uint32_t id = screen_->display->displayID();
  // Dropping the display object is what releases the monitor. The id has to be read before this,
  // and screen_ itself stays usable for another create.
  screen_->display.reset();

  EXPECT_EQ(screenSize(), "1920x1080");
  std::string list = monitors();
  EXPECT_NE(list.find("Monitors: 1"), std::string::npos) << list;
  EXPECT_EQ(list.find("Tavelo"), std::string::npos) << list;
  EXPECT_EQ(query().find("tavelo-"), std::string::npos) << "modes left behind:\n" << query();
  // A released id gives an empty rectangle, not the last known place.
  EXPECT_EQ(displays_->bounds(id), Rect{});

  // The output is free again: a new monitor takes it.
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  EXPECT_EQ(screen_->display->displayID(), id);
}

TEST_F(X11VirtualScreenTest, SwitchingTheOutputOffFromOutsideIsReportedOnce) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  std::smatch m;
  std::string list = monitors();
  // xrandr ends a monitor's line with the outputs it covers. The group captures that name, so the
  // test does not depend on which free output was taken.
  ASSERT_TRUE(std::regex_search(list, m, std::regex("Tavelo \\(HP\\) \\S+ +(DUMMY\\d+)"))) << list;
  std::string output = m[1];

  LogCapture log;
  const std::string line = "Tavelo: monitor virtual dihentikan sistem";
  // A separate xrandr process makes the change, so it reaches the displays object only as a
  // notification from the server.
  ASSERT_EQ(xorg_->run({"xrandr", "--output", output, "--off"}), 0);
  // The report crosses from the watcher thread to the main queue: poll both.
  ASSERT_TRUE(testing::eventually([&] {
    sim_->runDue();
    return log.count(line) >= 1;
  })) << "the end was never reported";
  EXPECT_EQ(log.count(line), 1);
  EXPECT_TRUE(screen_->display) << "the owner decides when the monitor object goes";
  EXPECT_EQ(monitors().find("Tavelo"), std::string::npos) << "no entry for a monitor that is off";

  // More notifications (a second monitor's mode comes and goes) must not
  // report the ended monitor again.
  ASSERT_EQ(xorg_->run({"xrandr", "--newmode", "probe", "50", "640", "688", "720", "800", "480",
                        "483", "487", "500", "-hsync", "+vsync"}),
            0);
  ASSERT_EQ(xorg_->run({"xrandr", "--addmode", "DUMMY7", "probe"}), 0);
  // The mode is taken off the output before it is removed, since RandR refuses to destroy a mode
  // that an output still lists. This also leaves the shared server without the probe mode for
  // later tests.
  ASSERT_EQ(xorg_->run({"xrandr", "--delmode", "DUMMY7", "probe"}), 0);
  ASSERT_EQ(xorg_->run({"xrandr", "--rmmode", "probe"}), 0);
  // That nothing happens cannot be polled for, so the test gives a second report a fixed 300 ms
  // (30 rounds of 10 ms) to turn up, running the main queue in each round.
  for (int i = 0; i < 30; ++i) {
    sim_->runDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The last round ends with a sleep. This run picks up what was posted during it.
  sim_->runDue();
  EXPECT_EQ(log.count(line), 1);

  // Releasing must also work for a monitor that the system has already ended, and must leave no
  // entry behind.
  screen_->display.reset();
  EXPECT_EQ(screenSize(), "1920x1080");
  EXPECT_EQ(monitors().find("Tavelo"), std::string::npos);
}

TEST_F(X11VirtualScreenTest, TheMonitorEntryFollowsAMoveByTheDesktop) {
  LogCapture log;
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_->display->displayID();
  std::smatch m;
  std::string list = monitors();
  ASSERT_TRUE(std::regex_search(list, m, std::regex("Tavelo \\(HP\\) \\S+ +(DUMMY\\d+)"))) << list;
  // The move is made by another client, as a desktop's display settings would do it. The bounds
  // must be right at once, while the named monitor entry is updated in reaction to the
  // notification and so is polled for.
  ASSERT_EQ(xorg_->run({"xrandr", "--output", m[1].str(), "--pos", "1920x200"}), 0);
  EXPECT_EQ(displays_->bounds(id), (Rect{1920, 200, 1170, 540}));
  EXPECT_TRUE(testing::eventually([&] {
    return monitors().find("Tavelo (HP) 1170/145x540/67+1920+200") != std::string::npos;
  })) << monitors();

  // A preset keeps the place the desktop gave the monitor.
  ASSERT_TRUE(screen_->apply(screen_->presets()[1]));
  EXPECT_EQ(displays_->bounds(id), (Rect{1920, 200, 1560, 720}));
  // The width is 1920 + 1560 = 3480. The height stays 1080, because the moved monitor ends at 200
  // + 720 = 920.
  EXPECT_EQ(screenSize(), "3480x1080");
  // Runs anything still queued first, so that a move or a mode switch mistaken for the monitor's
  // end would be in the log by the next line.
  sim_->runDue();
  EXPECT_EQ(log.count("Tavelo: monitor virtual dihentikan sistem"), 0);
}

TEST_F(X11VirtualScreenTest, OnA2xDesktopModesHaveTwiceThePixelsAndStillMatch) {
  // In this process's own HOME, which goes with the process.
  std::string file = std::string(std::getenv("HOME")) + "/tavelo-xft-dpi";
  { std::ofstream(file) << "Xft.dpi: 192\n"; }
  // The stream that wrote the file was a temporary, closed at the end of its statement, so xrdb
  // reads the complete file. 192 dpi is twice the usual 96, hence the scale of 2.
  ASSERT_EQ(xorg_->run({"xrdb", "-nocpp", "-merge", file}), 0);
  // This second displays object must be made between the merge and the removal. The scale is
  // checked after the setting is gone, so it has to be the one found at construction.
  auto displays = std::make_shared<X11Displays>(xorg_->display());
  ASSERT_EQ(xorg_->run({"xrdb", "-remove"}), 0);  // the suite's other tests run at 1x
  EXPECT_EQ(displays->scaleFactor(), 2);

  VirtualScreen screen(displays, main_);
  ASSERT_TRUE(screen.create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen.display->displayID();
  for (const auto& preset : screen.presets()) {
    SCOPED_TRACE(preset.key);
    EXPECT_TRUE(screen.apply(preset));
    // Preset sizes are in points and bounds in pixels: at 2x a 1560x720 preset takes 3120x1440
    // pixels.
    EXPECT_EQ(displays->bounds(id), (Rect{1920, 0, 2.0 * preset.width, 2.0 * preset.height}));
  }
  screen.display.reset();
  EXPECT_EQ(screenSize(), "1920x1080");
}

TEST(X11VirtualScreenFallback, WithoutAFreeOutputTheMonitorIsARegionOfAnEnlargedScreen) {
  HeadlessXorg xorg;  // its own server: every output gets taken
  TAVELO_REQUIRE_XORG(xorg);
  ASSERT_EQ(xorg.run({"xrandr", "--newmode", "small", "10", "64", "72", "80", "96", "64", "67",
                      "70", "80", "-hsync", "+vsync"}),
            0);
  // All outputs are switched on by one xrandr command, built up in the loop. DUMMY1 lands at 1920
  // and DUMMY15 at 1920 + 64 * 14 = 2816, so the row ends at 2880, the width checked below.
  std::vector<std::string> busy = {"xrandr"};
  for (int i = 1; i < 16; ++i) {
    std::string out = "DUMMY" + std::to_string(i);
    ASSERT_EQ(xorg.run({"xrandr", "--addmode", out, "small"}), 0);
    busy.insert(busy.end(), {"--output", out, "--mode", "small", "--pos",
                             std::to_string(1920 + 64 * (i - 1)) + "x0"});
  }
  ASSERT_EQ(xorg.run(busy), 0);
  auto size = [&] {
    std::smatch m;
    std::string q = xorg.output({"xrandr", "--query"});
    return std::regex_search(q, m, std::regex("current (\\d+) x (\\d+)"))
               ? m[1].str() + "x" + m[2].str()
               : "";
  };
  ASSERT_EQ(size(), "2880x1080");

  auto sim = SimScheduler::create();
  auto displays = std::make_shared<X11Displays>(xorg.display());
  VirtualScreen screen(displays, testing::mainPlayedByTest(sim));
  ASSERT_TRUE(screen.create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen.display->displayID();
  // The top bit tells a region's id from an output's. X keeps the top three bits of its resource
  // ids zero, so no output can have it set.
  EXPECT_NE(id & 0x80000000u, 0u) << "not an output";
  EXPECT_EQ(displays->bounds(id), (Rect{2880, 0, 1170, 540}));
  // The region is appended after the busy outputs: 2880 + 1170 = 4050.
  EXPECT_EQ(size(), "4050x1080");
  std::string list = xorg.output({"xrandr", "--listmonitors"});
  EXPECT_NE(list.find("Tavelo (HP) 1170/145x540/67+2880+0"), std::string::npos) << list;

  for (const auto& preset : screen.presets()) {
    SCOPED_TRACE(preset.key);
    ASSERT_TRUE(screen.apply(preset));
    EXPECT_EQ(displays->bounds(id), (Rect{2880, 0, static_cast<double>(preset.width),
                                          static_cast<double>(preset.height)}));
    EXPECT_EQ(size(), std::to_string(2880 + preset.width) + "x1080");
  }

  // Deleting the monitor entry from outside ends it.
  LogCapture log;
  ASSERT_EQ(xorg.run({"xrandr", "--delmonitor", "Tavelo (HP)"}), 0);
  EXPECT_TRUE(testing::eventually([&] {
    sim->runDue();
    return log.count("Tavelo: monitor virtual dihentikan sistem") > 0;
  })) << "the end was never reported";
  EXPECT_EQ(log.count("Tavelo: monitor virtual dihentikan sistem"), 1);

  screen.display.reset();
  // Back to the width before create, not to 1920, since the fifteen small outputs are still on.
  EXPECT_EQ(size(), "2880x1080");
  EXPECT_EQ(displays->bounds(id), Rect{});
}

}  // namespace
}  // namespace tavelo
