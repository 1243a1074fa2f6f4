// Input on a real headless sway (started by the test as nobody), through the
// InputInjector as the application runs it: a Wayland client (wev, which
// prints every event it gets) fills the virtual monitor, and the phone's
// tap, drag, long press (which the phone sends as the right button) and
// two-finger scroll arrive there as clicks, a drag with the button held, a
// right click and wheel clicks, each at the point the touch maps to (the
// input contract every backend passes).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "InputContract.h"
#include "WevSeen.h"
#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "monitor/VirtualScreen.h"
#include "platform/wlroots/DisplaysSway.h"
#include "platform/wlroots/EventsSway.h"
#include "support/HeadlessSway.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"
#include "support/WevEvents.h"

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using tavelo::testing::eventually;
using tavelo::testing::HeadlessSway;
using tavelo::testing::parseWev;
using tavelo::testing::PointerEvent;

// A sway of its own for each test, with a virtual monitor (2340x1080 at
// scale 1) that wev's window fills (new windows go to the focused output).
struct SwayInputHarness {
  static void SetUpTestSuite() {}
  static void TearDownTestSuite() {}

  void setUp() {
    TAVELO_REQUIRE_SWAY(sway_);
    sway_.exportEnvironment();
    displays_ = platform::wlroots::SwayDisplays::create(
        std::make_shared<platform::wlroots::SwayIpc>(sway_.swaySocket()));
    events_ = std::make_shared<platform::wlroots::SwayEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, testing::mainPlayedByTest(sim_));
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    ASSERT_TRUE(screen_->apply(screen_->presets()[2]));  // 2340 x 1080 at scale 1
    injector_ = std::make_unique<InputInjector>(events_, displays_, *sim_);
    injector_->displayID = screen_->display->displayID();
    // The seat gets its pointer with the first virtual pointer: a client
    // asking for one before would be refused.
    injector_->mouse(0, 0, 0.9f, 0.9f);
    std::string output = displays_->target(injector_->displayID)->name;
    ASSERT_NE(sway_.swaymsg({"focus", "output", output}).find("true"), std::string::npos);
    out_ = sway_.fileInFolder("wev.txt");
    // Line-buffered, so that each event is in the file when it happens.
    wev_ = sway_.spawn({"stdbuf", "-oL", "wev", "-f", "wl_pointer"}, out_.string());
    ASSERT_GT(wev_, 0);
  }
  void tearDown() {
    if (wev_ > 0) {
      kill(wev_, SIGTERM);
      waitpid(wev_, nullptr, 0);
    }
    injector_.reset();
    screen_.reset();
  }
  void locateClient() {
    ASSERT_TRUE(eventually(
        [&] {
          // The window is up when the pointer, moved over it, enters it.
          injector_->mouse(0, 0, 0.5f, 0.5f);
          injector_->mouse(0, 0, 0.51f, 0.5f);
          return !eventsOf("enter").empty();
        },
        tavelo::testing::kPatience, 50ms))
        << "wev's window never saw the pointer:\n"
        << transcript() << sway_.logTail();
  }
  InputInjector& injector() { return *injector_; }
  SimScheduler& sim() { return *sim_; }
  std::pair<float, float> touch(double fx, double fy) const {
    return {static_cast<float>(fx), static_cast<float>(fy)};
  }
  // The window fills the output at 0,0 of it.
  platform::Point local(double fx, double fy) const { return {fx * 2340, fy * 1080}; }
  std::vector<testing::SeenEvent> seen() const { return testing::seenByWev(transcript()); }
  std::string transcript() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<PointerEvent> eventsOf(const std::string& kind) const {
    std::vector<PointerEvent> out;
    for (const auto& e : parseWev(transcript())) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  HeadlessSway sway_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<platform::wlroots::SwayDisplays> displays_;
  std::shared_ptr<platform::wlroots::SwayEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  std::unique_ptr<InputInjector> injector_;
  std::filesystem::path out_;
  pid_t wev_ = -1;
};

}  // namespace
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Sway, InputContract, SwayInputHarness);
}  // namespace testing
namespace {

// sway's own: how much a scroll moves, in wheel clicks with the rest kept.
class SwayInputTest : public testing::InputContract<SwayInputHarness> {};

TEST_F(SwayInputTest, ScrollingArrivesAsWheelClicksWithTheRestKept) {
  auto& h = harness_;
  h.injector().mouse(0, 0, 0.5f, 0.5f);
  // 120 of 1080 rows towards the top: two clicks of 50, 20 kept; then 30
  // more: the kept 20 make a third click. 100 of 2340 columns to the left:
  // two clicks.
  h.injector().scroll(0, 120.0f / 1080);
  h.injector().scroll(0, 30.0f / 1080);
  h.injector().scroll(-100.0f / 2340, 0);
  ASSERT_TRUE(eventually([&] { return h.eventsOf("axis_discrete").size() >= 3; }))
      << h.transcript();
  auto clicks = h.eventsOf("axis_discrete");
  ASSERT_EQ(clicks.size(), 3u) << h.transcript();
  EXPECT_EQ(clicks[0].axis, 0);
  EXPECT_EQ(clicks[0].discrete, -2) << "content towards the top: negative steps";
  EXPECT_EQ(clicks[1].axis, 0);
  EXPECT_EQ(clicks[1].discrete, -1);
  EXPECT_EQ(clicks[2].axis, 1);
  EXPECT_EQ(clicks[2].discrete, 2);
  auto axis = h.eventsOf("axis");
  ASSERT_GE(axis.size(), 1u);
  EXPECT_NEAR(axis[0].value, -30, 0.01) << "15 a click, as a wheel's";
  auto sources = h.eventsOf("axis_source");
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources[0].source, "wheel");
}

}  // namespace
}  // namespace tavelo
