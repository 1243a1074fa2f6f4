// Input on a real headless sway (started by the test as nobody), through the
// InputInjector as the application runs it: a Wayland client (wev, which
// prints every event it gets) fills the virtual monitor, and the phone's
// tap, drag, long press (which the phone sends as the right button) and
// two-finger scroll arrive there as clicks, a drag with the button held, a
// right click and wheel clicks, each at the point the touch maps to.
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

class SwayInputTest : public ::testing::Test {
 protected:
  void SetUp() override {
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
    // New windows go to the focused output: ours, filled by the window.
    ASSERT_NE(sway_.swaymsg({"focus", "output", output}).find("true"), std::string::npos);
    out_ = sway_.fileInFolder("wev.txt");
    // Line-buffered, so that each event is in the file when it happens.
    wev_ = sway_.spawn({"stdbuf", "-oL", "wev", "-f", "wl_pointer"}, out_.string());
    ASSERT_GT(wev_, 0);
    ASSERT_TRUE(eventually(
        [&] {
          // The window is up when the pointer, moved over it, enters it.
          injector_->mouse(0, 0, 0.5f, 0.5f);
          injector_->mouse(0, 0, 0.51f, 0.5f);
          return !eventsOf("enter").empty();
        },
        tavelo::testing::kPatience, 50ms))
        << "wev's window never saw the pointer:\n"
        << this->output() << sway_.logTail();
  }
  void TearDown() override {
    if (wev_ > 0) {
      kill(wev_, SIGTERM);
      waitpid(wev_, nullptr, 0);
    }
    injector_.reset();
    screen_.reset();
  }

  std::string output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<PointerEvent> eventsOf(const std::string& kind) const {
    std::vector<PointerEvent> out;
    for (const auto& e : parseWev(output())) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // The window fills the output at 0,0 of it: a touch's place in it.
  static platform::Point local(float nx, float ny) { return {nx * 2340.0, ny * 1080.0}; }

  HeadlessSway sway_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<platform::wlroots::SwayDisplays> displays_;
  std::shared_ptr<platform::wlroots::SwayEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  std::unique_ptr<InputInjector> injector_;
  std::filesystem::path out_;
  pid_t wev_ = -1;
};

TEST_F(SwayInputTest, TapDragAndLongPressArriveAsClicksAtTheMappedPoints) {
  struct Touch {
    uint8_t op, button;
    float nx, ny;
  };
  // A tap, a drag from one point to another, a long press (right button).
  const Touch touches[] = {{1, 0, 0.25f, 0.5f}, {2, 0, 0.25f, 0.5f}, {1, 0, 0.1f, 0.2f},
                           {0, 0, 0.6f, 0.7f},  {2, 0, 0.6f, 0.7f},  {1, 1, 0.8f, 0.3f},
                           {2, 1, 0.8f, 0.3f}};
  for (const auto& t : touches) {
    injector_->mouse(t.op, t.button, t.nx, t.ny);
    sim_->runFor(1);  // apart in time: no double clicks
  }
  ASSERT_TRUE(eventually([&] { return eventsOf("button").size() >= 6; })) << output();
  auto buttons = eventsOf("button");
  ASSERT_EQ(buttons.size(), 6u) << output();
  const int left = 0x110, right = 0x111;
  const std::pair<int, bool> expected[] = {{left, true},  {left, false}, {left, true},
                                           {left, false}, {right, true}, {right, false}};
  const platform::Point at[] = {local(0.25f, 0.5f), local(0.25f, 0.5f), local(0.1f, 0.2f),
                                local(0.6f, 0.7f),  local(0.8f, 0.3f),  local(0.8f, 0.3f)};
  size_t b = 0;
  platform::Point last{-1, -1};
  bool held = false, draggedThrough = false;
  for (const auto& e : parseWev(output())) {
    if (e.kind == "enter" || e.kind == "motion") {
      last = {e.x, e.y};
      if (held && std::abs(e.x - local(0.6f, 0.7f).x) < 1.0) draggedThrough = true;
    }
    if (e.kind != "button") continue;
    SCOPED_TRACE(b);
    EXPECT_EQ(e.button, expected[b].first);
    EXPECT_EQ(e.pressed, expected[b].second);
    // Each button event comes after the motion to its point.
    EXPECT_NEAR(last.x, at[b].x, 1.0);
    EXPECT_NEAR(last.y, at[b].y, 1.0);
    if (e.button == left) held = e.pressed;
    ++b;
  }
  EXPECT_TRUE(draggedThrough) << "the move reached the window with the left button held";
}

TEST_F(SwayInputTest, ScrollingArrivesAsWheelClicksWithTheRestKept) {
  injector_->mouse(0, 0, 0.5f, 0.5f);
  // 120 of 1080 rows towards the top: two clicks of 50, 20 kept; then 30
  // more: the kept 20 make a third click. 100 of 2340 columns to the left:
  // two clicks.
  injector_->scroll(0, 120.0f / 1080);
  injector_->scroll(0, 30.0f / 1080);
  injector_->scroll(-100.0f / 2340, 0);
  ASSERT_TRUE(eventually([&] { return eventsOf("axis_discrete").size() >= 3; })) << output();
  auto clicks = eventsOf("axis_discrete");
  ASSERT_EQ(clicks.size(), 3u) << output();
  EXPECT_EQ(clicks[0].axis, 0);
  EXPECT_EQ(clicks[0].discrete, -2) << "content towards the top: negative steps";
  EXPECT_EQ(clicks[1].axis, 0);
  EXPECT_EQ(clicks[1].discrete, -1);
  EXPECT_EQ(clicks[2].axis, 1);
  EXPECT_EQ(clicks[2].discrete, 2);
  auto axis = eventsOf("axis");
  ASSERT_GE(axis.size(), 1u);
  EXPECT_NEAR(axis[0].value, -30, 0.01) << "15 a click, as a wheel's";
  auto sources = eventsOf("axis_source");
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources[0].source, "wheel");
}

}  // namespace
}  // namespace tavelo
