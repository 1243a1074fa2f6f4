// The virtual monitor on a real X server (headless Xorg, dummy driver): the
// monitor appears to the right under its name, every preset switches the
// output's mode, releasing puts the screen back, and switching the output
// off from outside is reported once.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>

#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/linux/DisplaysX11.h"
#include "support/HeadlessXorg.h"
#include "support/LogCapture.h"

namespace tavelo {
namespace {

using platform::Rect;
using platform::linux::X11Displays;
using tavelo::testing::HeadlessXorg;
using tavelo::testing::LogCapture;

class X11VirtualScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }

  void SetUp() override {
    TAVELO_REQUIRE_XORG(*xorg_);
    displays_ = std::make_shared<X11Displays>(xorg_->display());
    ASSERT_TRUE(displays_->connected());
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
  }
  void TearDown() override {
    screen_.reset();
    displays_.reset();
  }

  std::string query() const { return xorg_->output({"xrandr", "--query"}); }
  std::string monitors() const { return xorg_->output({"xrandr", "--listmonitors"}); }
  std::string screenSize() const {
    std::smatch m;
    std::string q = query();
    return std::regex_search(q, m, std::regex("current (\\d+) x (\\d+)"))
               ? m[1].str() + "x" + m[2].str()
               : "";
  }

  static std::unique_ptr<HeadlessXorg> xorg_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = sim_->makeQueue("main");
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
  EXPECT_EQ(displays_->bounds(id), (Rect{1920, 0, 1170, 540}));
  EXPECT_EQ(screenSize(), "3090x1080");
  EXPECT_EQ(displays_->scaleFactor(), 1);
}

TEST_F(X11VirtualScreenTest, EveryPresetSwitchesTheOutputsMode) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = screen_->display->displayID();
  // Reverse order too: a switch to a smaller mode must also shrink the screen.
  auto presets = screen_->presets();
  auto order = presets;
  order.insert(order.end(), presets.rbegin(), presets.rend());
  for (const auto& preset : order) {
    SCOPED_TRACE(preset.key);
    LogCapture log;
    ASSERT_TRUE(screen_->apply(preset));
    std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
    EXPECT_EQ(log.count("Tavelo: mode " + preset.key + " " + size + " -> 0"), 1);
    EXPECT_EQ(displays_->bounds(id), (Rect{1920, 0, static_cast<double>(preset.width),
                                           static_cast<double>(preset.height)}));
    std::string q = query();
    EXPECT_TRUE(std::regex_search(q, std::regex("tavelo-" + size + " +[0-9.]+\\*")))
        << "not the current mode:\n"
        << q;
    EXPECT_EQ(screenSize(), std::to_string(1920 + preset.width) + "x1080");
    EXPECT_NE(monitors().find("Tavelo (HP) " + std::to_string(preset.width) + "/145x" +
                              std::to_string(preset.height) + "/67+1920+0"),
              std::string::npos)
        << monitors();
  }
}

TEST_F(X11VirtualScreenTest, ReleasingRemovesTheMonitorAndShrinksTheScreen) {
  ASSERT_TRUE(screen_->create(20.0 / 9.0));
  ASSERT_TRUE(screen_->apply(screen_->presets()[2]));
  EXPECT_EQ(screenSize(), "4320x1080");
  uint32_t id = screen_->display->displayID();
  screen_->display.reset();

  EXPECT_EQ(screenSize(), "1920x1080");
  std::string list = monitors();
  EXPECT_NE(list.find("Monitors: 1"), std::string::npos) << list;
  EXPECT_EQ(list.find("Tavelo"), std::string::npos) << list;
  EXPECT_EQ(query().find("tavelo-"), std::string::npos) << "modes left behind:\n" << query();
  EXPECT_EQ(displays_->bounds(id), Rect{});

  // The output is free again: a new monitor takes it.
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  EXPECT_EQ(screen_->display->displayID(), id);
}

TEST_F(X11VirtualScreenTest, SwitchingTheOutputOffFromOutsideIsReportedOnce) {
  ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
  std::smatch m;
  std::string list = monitors();
  ASSERT_TRUE(std::regex_search(list, m, std::regex("Tavelo \\(HP\\) \\S+ +(DUMMY\\d+)"))) << list;
  std::string output = m[1];

  LogCapture log;
  const std::string line = "Tavelo: monitor virtual dihentikan sistem";
  ASSERT_EQ(xorg_->run({"xrandr", "--output", output, "--off"}), 0);
  // The report crosses from the watcher thread to the main queue: poll both.
  auto waitFor = [&](auto done) {
    for (int i = 0; i < 500 && !done(); ++i) {
      sim_->runDue();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sim_->runDue();
  };
  waitFor([&] { return log.count(line) >= 1; });
  EXPECT_EQ(log.count(line), 1);
  EXPECT_TRUE(screen_->display) << "the owner decides when the monitor object goes";

  // More notifications (a second monitor's mode comes and goes) must not
  // report the ended monitor again.
  ASSERT_EQ(xorg_->run({"xrandr", "--newmode", "probe", "50", "640", "688", "720", "800", "480",
                        "483", "487", "500", "-hsync", "+vsync"}),
            0);
  ASSERT_EQ(xorg_->run({"xrandr", "--addmode", "DUMMY7", "probe"}), 0);
  ASSERT_EQ(xorg_->run({"xrandr", "--delmode", "DUMMY7", "probe"}), 0);
  ASSERT_EQ(xorg_->run({"xrandr", "--rmmode", "probe"}), 0);
  for (int i = 0; i < 30; ++i) {
    sim_->runDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  sim_->runDue();
  EXPECT_EQ(log.count(line), 1);

  screen_->display.reset();
  EXPECT_EQ(screenSize(), "1920x1080");
  EXPECT_EQ(monitors().find("Tavelo"), std::string::npos);
}

}  // namespace
}  // namespace tavelo
