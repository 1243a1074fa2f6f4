// VirtualScreen and its presets on the simulated displays: the mode-width
// rule, the preset table and titles, what create() asks the platform for and
// logs, and how apply() picks a mode.
#include <gtest/gtest.h>

#include <memory>

#include "DisplaysContract.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/sim/DisplaysSim.h"
#include "support/LogCapture.h"
#include "support/MainPlayedByTest.h"

namespace tavelo {
namespace {

using platform::DisplayMode;
using platform::sim::SimDisplays;
using tavelo::testing::LogCapture;
using Preset = VirtualScreen::Preset;

// The same contract that the sway backend is held to, so that what the tests below show on the
// simulated displays rests on shared behaviour.
TEST(SimDisplaysContract, HoldsForTheSimulatedDisplays) {
  SimDisplays displays(SimScheduler::create());
  tavelo::testing::expectDisplaysContract(displays);
}

// Every expected width is even, because the rounding is done on half the width and then doubled:
// 20/9 at 540 gives a half of 600 and a width of 1200. Rounding the whole width instead would
// leave 1171 odd in the case marked below.
TEST(ModeWidth, FollowsTheAspectAndRoundsHalvesAwayFromZero) {
  struct Case {
    double aspect;
    int64_t height;
    int64_t width;
  } cases[] = {
      {19.5 / 9, 540, 1170},     {19.5 / 9, 720, 1560}, {19.5 / 9, 1080, 2340},
      {20.0 / 9, 540, 1200},     {20.0 / 9, 720, 1600}, {20.0 / 9, 1080, 2400},
      {1171.0 / 540, 540, 1172},  // half-width 585.5 goes up, not to the even 585
      {16.0 / 9, 540, 960},      {1.0, 1080, 1080},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.aspect << " at " << c.height);
    EXPECT_EQ(VirtualScreen::modeWidth(c.aspect, c.height), c.width);
  }
}

// The heights 540, 720 and 1080 stay fixed and the widths follow the aspect, so 1170 becomes 1200
// when 19.5:9 becomes 20:9. Only the last row is single density. The order matters, since other
// tests pick presets by index.
TEST(PresetTable, RowsTitlesAndOrderFollowTheAspect) {
  struct Row {
    const char* key;
    const char* name;
    int64_t width, height;
    bool hiDPI;
    const char* title;
  };
  struct Case {
    double aspect;
    std::vector<Row> rows;
  } cases[] = {
      {VirtualScreen::kDefaultAspect,
       {{"besar", "Teks besar", 1170, 540, true, "Teks besar (1170\u00D7540)"},
        {"seimbang", "Seimbang", 1560, 720, true, "Seimbang (1560\u00D7720)"},
        {"luas", "Luas, teks kecil", 2340, 1080, false, "Luas, teks kecil (2340\u00D71080)"}}},
      {20.0 / 9,
       {{"besar", "Teks besar", 1200, 540, true, "Teks besar (1200\u00D7540)"},
        {"seimbang", "Seimbang", 1600, 720, true, "Seimbang (1600\u00D7720)"},
        {"luas", "Luas, teks kecil", 2400, 1080, false, "Luas, teks kecil (2400\u00D71080)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    auto table = Preset::table(c.aspect);
    // Stops the test on a mismatch, because the loop uses the table's index to read the expected
    // rows.
    ASSERT_EQ(table.size(), c.rows.size());
    for (size_t i = 0; i < table.size(); ++i) {
      SCOPED_TRACE(c.rows[i].key);
      EXPECT_EQ(table[i].key, c.rows[i].key);
      EXPECT_EQ(table[i].name, c.rows[i].name);
      EXPECT_EQ(table[i].width, c.rows[i].width);
      EXPECT_EQ(table[i].height, c.rows[i].height);
      EXPECT_EQ(table[i].hiDPI, c.rows[i].hiDPI);
      EXPECT_EQ(table[i].title(), c.rows[i].title);
    }
  }
  // The multiplication sign is U+00D7 in UTF-8, not the letter x.
  EXPECT_EQ(Preset::table(VirtualScreen::kDefaultAspect)[1].title(),
            "Seimbang (1560\xC3\x97"
            "720)");
}

// Everything runs on simulated time: work queued for main_ and delayed mode lists move on only
// when a test runs sim_. The test keeps its own pointer to displays_, through which it injects
// failures and reads what screen_ asked for.
class VirtualScreenTest : public ::testing::Test {
 protected:
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<SimDisplays> displays_ = std::make_shared<SimDisplays>(sim_);
  VirtualScreen screen_{displays_, main_};
};

// The maximum size has to hold the largest preset in pixels. That is seimbang at double density, 2
// * 720 = 1440 high and 2 * 1560 = 3120 wide for the default aspect; luas is higher in points, but
// its 2340x1080 single-density pixels fit inside. The physical height stays at 67 mm and the width
// follows the aspect, so 2.0 gives 134 mm.
TEST_F(VirtualScreenTest, CreateDescribesTheMonitorAndLogsItsIdentifier) {
  struct Case {
    double aspect;
    uint32_t maxWide;
    double widthMm;
    std::vector<int64_t> widths;
    const char* ratio;
  } cases[] = {
      {VirtualScreen::kDefaultAspect, 3120, 67 * (19.5 / 9), {1170, 1560, 2340}, "2.167"},
      {20.0 / 9, 3200, 67 * (20.0 / 9), {1200, 1600, 2400}, "2.222"},
      {2.0, 2880, 134, {1080, 1440, 2160}, "2.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.aspect);
    LogCapture log;
    ASSERT_TRUE(screen_.create(c.aspect));
    ASSERT_TRUE(screen_.display);
    EXPECT_DOUBLE_EQ(screen_.aspect, c.aspect);
    // The newest monitor, which is the one this pass has just created.
    auto m = displays_->monitors().back();
    EXPECT_EQ(m.descriptor.name, "Tavelo (HP)");
    EXPECT_EQ(m.descriptor.queue, main_);
    EXPECT_EQ(m.descriptor.maxPixelsWide, c.maxWide);
    EXPECT_EQ(m.descriptor.maxPixelsHigh, 1440u);
    EXPECT_DOUBLE_EQ(m.descriptor.widthMillimeters, c.widthMm);
    EXPECT_DOUBLE_EQ(m.descriptor.heightMillimeters, 67);
    EXPECT_EQ(m.descriptor.serialNum, 1u);
    // Checked before the lines below look inside the optional.
    ASSERT_TRUE(m.settings);
    // Asked for the monitor as a whole, even though luas is used at single density. The modes
    // themselves are given in points.
    EXPECT_TRUE(m.settings->hiDPI);
    ASSERT_EQ(m.settings->modes.size(), 3u);
    const int64_t heights[] = {540, 720, 1080};
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(m.settings->modes[i].width, c.widths[i]);
      EXPECT_EQ(m.settings->modes[i].height, heights[i]);
      EXPECT_EQ(m.settings->modes[i].refreshRate, 60);
    }
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Tavelo: monitor virtual dibuat, id " +
                                       std::to_string(screen_.display->displayID()) + ", rasio " +
                                       c.ratio});
    // Needed before the next case as well: create() keeps a monitor that exists, so the next
    // aspect would otherwise be ignored.
    screen_.display.reset();
    EXPECT_EQ(displays_->liveCount(), 0u) << "releasing the object removes the monitor";
  }
}

TEST_F(VirtualScreenTest, CreateWhileAMonitorExistsKeepsItAndTheOldAspect) {
  ASSERT_TRUE(screen_.create(20.0 / 9));
  uint32_t id = screen_.display->displayID();
  LogCapture log;
  // Returns true because there is a monitor, not because one of aspect 2.0 was made. The aspect
  // has to go on describing the monitor that exists, or it would no longer fit that monitor's
  // modes.
  EXPECT_TRUE(screen_.create(2.0));
  EXPECT_DOUBLE_EQ(screen_.aspect, 20.0 / 9);
  EXPECT_EQ(screen_.display->displayID(), id);
  EXPECT_EQ(displays_->createCalls(), 1);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(VirtualScreenTest, AFailedCreateLogsLeavesNoMonitorAndKeepsTheNewAspect) {
  // The failures come at different stages: no object at all, an object that refuses its settings,
  // and one without an ID. In the later two a display has already been made, so liveCount() shows
  // that it was released again.
  for (auto failure :
       {SimDisplays::CreateFailure::noDisplay, SimDisplays::CreateFailure::settingsRefused,
        SimDisplays::CreateFailure::noDisplayID}) {
    SCOPED_TRACE(static_cast<int>(failure));
    displays_->setCreateFailure(failure);
    // Set back on each pass. Otherwise the aspect would still be 20/9 from the pass before, and
    // the check below would pass without create() having stored anything.
    screen_.aspect = VirtualScreen::kDefaultAspect;
    LogCapture log;
    EXPECT_FALSE(screen_.create(20.0 / 9));
    EXPECT_FALSE(screen_.display);
    EXPECT_DOUBLE_EQ(screen_.aspect, 20.0 / 9);
    EXPECT_EQ(displays_->liveCount(), 0u);
    // One message for every stage of failure, with no line announcing a monitor before it.
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Tavelo: gagal membuat monitor virtual"});
  }
  displays_->setCreateFailure(SimDisplays::CreateFailure::none);
  EXPECT_TRUE(screen_.create(2.0)) << "a later create works again";
}

TEST_F(VirtualScreenTest, TerminationIsLoggedOnTheMainQueueAndKeepsTheDisplay) {
  ASSERT_TRUE(screen_.create(VirtualScreen::kDefaultAspect));
  LogCapture log;
  // Only queues the notice on main_; nothing is logged until the queue runs.
  displays_->terminate(screen_.display->displayID());
  EXPECT_EQ(log.count("Tavelo: monitor virtual dihentikan sistem"), 0) << "not before main runs";
  sim_->runDue();
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Tavelo: monitor virtual dihentikan sistem"});
  // The notice does not clear display, so a display that is set is no proof that the system still
  // runs the monitor. The simulated monitor counts as live for as long as its object is held.
  EXPECT_TRUE(screen_.display);
  EXPECT_EQ(displays_->liveCount(), 1u);
}

TEST_F(VirtualScreenTest, ApplySwitchesToTheModeOfThePresetsSizeAndDensity) {
  ASSERT_TRUE(screen_.create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_.display->displayID();
  for (const auto& preset : screen_.presets()) {
    SCOPED_TRACE(preset.key);
    LogCapture log;
    EXPECT_TRUE(screen_.apply(preset));
    auto sw = displays_->modeSwitches().back();
    EXPECT_EQ(sw.displayID, id);
    EXPECT_EQ(sw.mode.width, preset.width);
    EXPECT_EQ(sw.mode.height, preset.height);
    // Size in points and pixel width are both needed to tell modes apart: besar is 1170 points at
    // 2340 pixels, and luas is 2340 points at the same 2340 pixels.
    EXPECT_EQ(sw.mode.pixelWidth, preset.hiDPI ? 2 * preset.width : preset.width);
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Tavelo: mode " + preset.key + " " +
                                                       std::to_string(preset.width) + "x" +
                                                       std::to_string(preset.height) + " -> 0"});
  }
}

TEST_F(VirtualScreenTest, ApplyBeforeTheModesAppearSaysSoAndSucceedsOnceTheyDo) {
  // The monitor exists at once, but its modes are listed only after one simulated second.
  displays_->setModesDelay(1.0);
  ASSERT_TRUE(screen_.create(VirtualScreen::kDefaultAspect));
  auto seimbang = screen_.presets()[1];
  {
    // In a scope of its own, so that this capture has ended before the one further down starts.
    LogCapture log;
    EXPECT_FALSE(screen_.apply(seimbang));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Tavelo: mode seimbang 1560x720 belum tersedia"});
    // A mode that is not listed is never tried on the platform.
    EXPECT_TRUE(displays_->modeSwitches().empty());
  }
  // Stops just short of the full second, so the delay is shown to end at 1.0 and not before.
  sim_->runFor(0.999);
  EXPECT_FALSE(screen_.apply(seimbang));
  sim_->runFor(0.001);
  // Started after the early attempt above, whose message would otherwise be captured too.
  LogCapture log;
  EXPECT_TRUE(screen_.apply(seimbang));
  EXPECT_EQ(log.messages(), std::vector<std::string>{"Tavelo: mode seimbang 1560x720 -> 0"});
}

// Two failures that log nothing: no monitor, and a mode list that cannot be read. The second
// differs from a list that lacks the mode, which is logged as not yet available.
TEST_F(VirtualScreenTest, ApplyWithoutAMonitorOrModeListDoesNothingSilently) {
  LogCapture log;
  EXPECT_FALSE(screen_.apply(screen_.presets()[0])) << "no monitor";
  ASSERT_TRUE(screen_.create(VirtualScreen::kDefaultAspect));
  displays_->setModeListFails(true);
  EXPECT_FALSE(screen_.apply(screen_.presets()[0])) << "modes cannot be listed";
  // The one message comes from create(), so neither apply() added any.
  EXPECT_TRUE(log.messages().size() == 1 && log.contains("Tavelo: monitor virtual dibuat"));
  EXPECT_TRUE(displays_->modeSwitches().empty());
}

TEST_F(VirtualScreenTest, ARefusedSwitchLogsItsStatusAndFails) {
  ASSERT_TRUE(screen_.create(VirtualScreen::kDefaultAspect));
  // Any status but 0 is a refusal, negative ones included, and it goes into the log unchanged.
  for (int32_t status : {1000, -1, 7}) {
    SCOPED_TRACE(status);
    displays_->setModeStatus(status);
    LogCapture log;
    EXPECT_FALSE(screen_.apply(screen_.presets()[2]));
    EXPECT_EQ(log.messages(),
              std::vector<std::string>{"Tavelo: mode luas 2340x1080 -> " + std::to_string(status)});
  }
}

// A platform whose mode list the test writes, to pin down the matching rule.
class ListedDisplays final : public platform::Displays {
 public:
  // Read anew at each listing, so a test can fill it in after create().
  std::vector<DisplayMode> modes;
  std::vector<uint64_t> switched;
  std::unique_ptr<platform::VirtualDisplay> createVirtualDisplay(
      const platform::VirtualDisplayDescriptor&) override {
    // Accepts whatever settings it is given and reports an ID, because create() counts a monitor
    // without an ID as failed.
    struct Display final : platform::VirtualDisplay {
      bool applySettings(const platform::VirtualDisplaySettings&) override { return true; }
      uint32_t displayID() const override { return 9; }
    };
    return std::make_unique<Display>();
  }
  // Always holds a list, if perhaps an empty one, so the case with nothing listed tests a missing
  // mode and not a failed listing.
  std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t) override { return modes; }
  int32_t setDisplayMode(uint32_t, const DisplayMode& mode) override {
    // The handle tells apart modes that are equal in every other field, as 6 and 7 are below.
    switched.push_back(mode.handle);
    return 0;
  }
  platform::Rect bounds(uint32_t) override { return {}; }
};

// For besar the mode must be 1170x540 points and 2 * 1170 = 2340 pixels wide, so handle 1 is
// passed over and 2 taken. For luas, handle 5 has 4680 pixels and is passed over, then 6 and 7
// both fit and the earlier one wins.
TEST(VirtualScreenApply, MatchesSizeAndPixelWidthAndTakesTheFirstMatch) {
  // Point width, point height, pixel width, handle.
  const std::vector<DisplayMode> all = {
      {1170, 540, 1170, 60, 1},  {1170, 540, 2340, 60, 2},  {1560, 720, 1560, 60, 3},
      {1560, 720, 3120, 60, 4},  {2340, 1080, 4680, 60, 5}, {2340, 1080, 2340, 60, 6},
      {2340, 1080, 2340, 60, 7},
  };
  struct Case {
    const char* name;
    std::vector<DisplayMode> listed;
    size_t preset;
    // No value means that apply() must return false and switch nothing, rather than settle for a
    // near match.
    std::optional<uint64_t> handle;
  } cases[] = {
      {"besar takes the double-density mode", all, 0, 2},
      {"seimbang takes the double-density mode", all, 1, 4},
      {"luas takes the first single-density 2340x1080", all, 2, 6},
      {"besar does not take the single-density mode", {all[0], all[2]}, 0, std::nullopt},
      {"luas does not take the double-density mode", {all[4]}, 2, std::nullopt},
      {"the width must match too", {{1172, 540, 2344, 60, 8}}, 0, std::nullopt},
      {"nothing listed", {}, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto displays = std::make_shared<ListedDisplays>();
    auto sim = SimScheduler::create();
    VirtualScreen screen(displays, testing::mainPlayedByTest(sim));
    ASSERT_TRUE(screen.create(VirtualScreen::kDefaultAspect));
    displays->modes = c.listed;
    EXPECT_EQ(screen.apply(screen.presets()[c.preset]), c.handle.has_value());
    if (c.handle) {
      // Compares the whole list, so a second switch after the right one would fail too.
      EXPECT_EQ(displays->switched, std::vector<uint64_t>{*c.handle});
    } else {
      EXPECT_TRUE(displays->switched.empty());
    }
  }
}

}  // namespace
}  // namespace tavelo
