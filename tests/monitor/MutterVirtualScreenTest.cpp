// The virtual monitor on a real headless Mutter (Wayland only, PipeWire and
// WirePlumber on a private session bus): the displays contract that the X11
// and simulated displays keep, the monitor as DisplayConfig sees it, every
// preset switching its mode, and the session's end from outside reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "DisplaysContract.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/MutterSession.h"
#include "support/HeadlessMutter.h"
#include "support/LogCapture.h"

namespace tavelo {
namespace {

using platform::Rect;
using platform::gnome::MutterBus;
using platform::gnome::MutterDisplays;
using tavelo::testing::HeadlessMutter;
using tavelo::testing::LogCapture;

class MutterVirtualScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    mutter_ = std::make_unique<HeadlessMutter>();
    if (mutter_->ok()) mutter_->exportEnvironment();
  }
  static void TearDownTestSuite() { mutter_.reset(); }

  void SetUp() override {
    TAVELO_REQUIRE_MUTTER(*mutter_);
    bus_ = MutterBus::connectSession();
    ASSERT_TRUE(bus_);
    displays_ = MutterDisplays::create(bus_);
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
  }
  void TearDown() override {
    screen_.reset();
    displays_.reset();
    bus_.reset();
  }

  // DisplayConfig's monitors as "connector WxH+X+Y" lines, from outside.
  std::string monitors() const {
    return mutter_->output({"gdbus", "call", "--session", "--dest",
                            "org.gnome.Mutter.DisplayConfig", "--object-path",
                            "/org/gnome/Mutter/DisplayConfig", "--method",
                            "org.gnome.Mutter.DisplayConfig.GetCurrentState"});
  }
  int monitorCount() const {
    std::string text = monitors();
    std::regex connector("\\('(Meta-\\d+)', 'MetaVendor'");
    // Each connector appears once among the monitors and once in its logical
    // monitor.
    return static_cast<int>(std::distance(std::sregex_iterator(text.begin(), text.end(), connector),
                                          std::sregex_iterator())) /
           2;
  }
  template <typename Done>
  void waitFor(Done done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      sim_->runDue();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sim_->runDue();
  }

  static std::unique_ptr<HeadlessMutter> mutter_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = sim_->makeQueue("main");
  std::shared_ptr<MutterBus> bus_;
  std::shared_ptr<MutterDisplays> displays_;
  std::unique_ptr<VirtualScreen> screen_;
};
std::unique_ptr<HeadlessMutter> MutterVirtualScreenTest::mutter_;

TEST_F(MutterVirtualScreenTest, TheDisplaysContractHolds) {
  tavelo::testing::expectDisplaysContract(*displays_);
  EXPECT_EQ(monitorCount(), 1) << "released: only Mutter's own monitor is left\n" << monitors();
}

TEST_F(MutterVirtualScreenTest, CreateAddsAMonitorOfThePhonesShapeBesideTheFirst) {
  LogCapture log;
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  ASSERT_TRUE(screen_->display);
  uint32_t id = screen_->display->displayID();
  EXPECT_EQ(log.count("Tavelo: monitor virtual dibuat, id " + std::to_string(id) + ", rasio 2.167"),
            1);
  EXPECT_EQ(monitorCount(), 2) << monitors();
  Rect b = displays_->bounds(id);
  EXPECT_EQ(b.width, 1170);
  EXPECT_EQ(b.height, 540);
  EXPECT_TRUE(b.x >= 1920 || b.y >= 1080 || b.x + b.width <= 0 || b.y + b.height <= 0)
      << "beside Mutter's own 1920x1080 monitor, not over it: " << b.x << "," << b.y;
}

TEST_F(MutterVirtualScreenTest, EveryPresetSwitchesTheMonitorsMode) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_->display->displayID();
  // Reverse order too: each switch renegotiates the stream, up and down.
  auto presets = screen_->presets();
  auto order = presets;
  order.insert(order.end(), presets.rbegin(), presets.rend());
  for (const auto& preset : order) {
    SCOPED_TRACE(preset.key);
    LogCapture log;
    ASSERT_TRUE(screen_->apply(preset));
    std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
    EXPECT_EQ(log.count("Tavelo: mode " + preset.key + " " + size + " -> 0"), 1);
    Rect b = displays_->bounds(id);
    EXPECT_EQ(b.width, preset.width);
    EXPECT_EQ(b.height, preset.height);
    auto t = displays_->target(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixelWidth, preset.width) << "the stream is the monitor's size";
    EXPECT_EQ(t->pixelHeight, preset.height);
    EXPECT_NE(monitors().find("'" + size + "@"), std::string::npos) << monitors();
  }
}

TEST_F(MutterVirtualScreenTest, TheSessionEndingFromOutsideIsReportedOnce) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_->display->displayID();
  auto target = displays_->target(id);
  ASSERT_TRUE(target);
  LogCapture log;
  const std::string line = "Tavelo: monitor virtual dihentikan sistem";
  // The user's PipeWire ends (a crash, a restart): Mutter closes every
  // screen-cast session, and the virtual monitor goes with it.
  ASSERT_TRUE(mutter_->restartPipeWire()) << mutter_->error();
  waitFor([&] { return log.count(line) >= 1; });
  EXPECT_EQ(log.count(line), 1);
  EXPECT_TRUE(screen_->display) << "the owner decides when the monitor object goes";
  waitFor([&] { return monitorCount() == 1; });
  EXPECT_EQ(monitorCount(), 1) << monitors();
  EXPECT_EQ(displays_->bounds(id), Rect{});
  for (int i = 0; i < 30; ++i) {
    sim_->runDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.count(line), 1);
  screen_->display.reset();
  EXPECT_EQ(monitorCount(), 1);
}

// A connection made and let go at once (the start-up probe does that) must
// end its thread even when the loop had not begun to run yet.
TEST_F(MutterVirtualScreenTest, ABusDroppedRightAfterConnectingLetsGo) {
  auto done = std::make_shared<std::promise<void>>();
  auto finished = done->get_future();
  std::thread([done] {
    for (int i = 0; i < 200; ++i) MutterBus::connectSession().reset();
    done->set_value();
  }).detach();
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "a connection's thread never ended";
}

}  // namespace
}  // namespace tavelo
