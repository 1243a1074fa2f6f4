// Touches to pointer events on a real headless Mutter: a Wayland client
// (wev, which prints every event it gets) on the virtual monitor receives
// what the injector posts through the RemoteDesktop session, at the mapped
// coordinates (the input contract every backend passes); scrolling arrives
// as smooth axis events in pixels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "InputContract.h"
#include "WevSeen.h"
#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "monitor/VirtualScreen.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/EventsMutter.h"
#include "platform/gnome/MutterLayout.h"
#include "platform/gnome/MutterMonitorsConfig.h"
#include "support/HeadlessMutter.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"
#include "support/TiedChild.h"
#include "support/WevEvents.h"

namespace tavelo {
namespace {

using tavelo::testing::HeadlessMutter;

using tavelo::testing::parseWev;
using tavelo::testing::PointerEvent;

// The virtual monitor as the pointer sweeps it: its size in the layout's
// units, and how many of those a point of the window is (the monitor's
// scale in GNOME's physical layout).
struct Monitor {
  double width, height, perPoint;
};
constexpr Monitor kSingle{2340, 1080, 1};
constexpr Monitor kDoubleAtScale2{3120, 1440, 2};
// The same monitor while Mutter has it at scale 1.
constexpr Monitor kDoubleAtScale1{3120, 1440, 1};

// A virtual monitor (2340x1080) of a Mutter without one of its own, so that
// wev's window (640x480, placed by Mutter) goes there; for the input
// contract and Mutter's own cases.
struct MutterInputHarness {
  static void SetUpTestSuite() {
    // No monitor of Mutter's own: the client's window goes to ours.
    mutter_ = std::make_unique<HeadlessMutter>(HeadlessMutter::Options{0, 0});
    if (mutter_->ok()) mutter_->exportEnvironment();
  }
  static void TearDownTestSuite() { mutter_.reset(); }

  void setUp() {
    TAVELO_REQUIRE_MUTTER(*mutter_);
    bus_ = platform::gnome::MutterBus::connectSession();
    ASSERT_TRUE(bus_);
    displays_ = platform::gnome::MutterDisplays::create(bus_);
    events_ = std::make_shared<platform::gnome::MutterEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, testing::mainPlayedByTest(sim_));
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    ASSERT_TRUE(screen_->apply(screen_->presets()[2]));  // 2340 x 1080
    injector_ = std::make_unique<InputInjector>(events_, displays_, *sim_);
    injector_->displayID = screen_->display->displayID();
    // Mutter adds the session's virtual pointer to the seat with its first
    // event: a client that binds the seat before sees it without a pointer,
    // and gets the pointer with the seat's next capabilities.
    injector_->mouse(0, 0, 0.01f, 0.01f);
    // In the test process's own HOME, which goes with it, killed or not.
    out_ = std::filesystem::path(std::getenv("HOME")) / "wev.out";
    wev_ = mutter_->spawn({"stdbuf", "-oL", "wev"}, out_.string());
    ASSERT_GT(wev_, 0);
    // wev writes through stdio: line-buffered, so that each event is in the
    // file when it happens. The window is up once the compositor sent its
    // first configure.
    ASSERT_TRUE(waitFor([](const std::string& t) {
      return t.find("configure") != t.npos && t.find("capabilities: pointer") != t.npos;
    })) << "wev's window configured on a seat with a pointer:\n"
        << output();
  }
  void tearDown() {
    if (wev_ > 0) tavelo::testing::endTied(wev_);
    std::error_code ec;
    std::filesystem::remove(out_, ec);
    injector_.reset();
    screen_.reset();
  }

  void locateClient() {
    origin_ = findWindow(kSingle);
    ASSERT_GE(origin_.x, 0) << "the pointer never entered the window:\n" << output();
  }
  InputInjector& injector() { return *injector_; }
  SimScheduler& sim() { return *sim_; }
  std::pair<float, float> touch(double fx, double fy) const {
    return near(fx * 640 - 320, fy * 480 - 240);
  }
  platform::Point local(double fx, double fy) const { return {fx * 640, fy * 480}; }
  std::vector<testing::SeenEvent> seen() const { return testing::seenByWev(output()); }
  std::string transcript() const { return output(); }

  std::string output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool waitFor(const std::function<bool(const std::string&)>& done,
               std::chrono::steady_clock::duration deadline = tavelo::testing::kPatience) {
    return tavelo::testing::eventually([&] { return done(output()); }, deadline);
  }
  std::vector<PointerEvent> eventsOf(const std::string& kind) {
    std::vector<PointerEvent> out;
    for (const auto& e : parseWev(output())) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // Where the pointer is in the window by the last events, {-1, -1} outside.
  platform::Point seenInWindow() {
    platform::Point seen{-1, -1};
    for (const auto& e : parseWev(output())) {
      if (e.kind == "enter" || e.kind == "motion") seen = {e.x, e.y};
      if (e.kind == "leave") seen = {-1, -1};
    }
    return seen;
  }
  void moveTo(const Monitor& m, platform::Point p) {
    injector_->mouse(0, 0, static_cast<float>(p.x / m.width), static_cast<float>(p.y / m.height));
  }
  // Moves the pointer to `p` and waits (bounded) until the window says the
  // pointer is in it, by an event after the move.
  bool moveInto(const Monitor& m, platform::Point p) {
    const size_t before = parseWev(output()).size();
    moveTo(m, p);
    return waitFor(
        [&](const std::string& text) {
          auto all = parseWev(text);
          bool moved = false;
          for (size_t i = before; i < all.size(); ++i) {
            moved = moved || all[i].kind == "enter" || all[i].kind == "motion";
          }
          return moved && seenInWindow().x >= 0;
        },
        std::chrono::seconds(10));
  }
  // Where the window's surface origin is on the monitor, in the layout's
  // units: the pointer sweeps the monitor until it enters the window, whose
  // enter event says where in the window that was; the window's centre must
  // then be where the window sees it. Sweeps again (bounded) while Mutter
  // still maps the window (its map animation grows it into place, so
  // coordinates in it are scaled for a while) or moves it after a change of
  // scale. {-1, -1} when the pointer never entered it.
  platform::Point findWindow(const Monitor& m) {
    platform::Point origin{-1, -1};
    // Each sweep gives the client longer to show where a point is: the
    // first is quick on a quiet machine, a later one fits a busy one.
    auto patience = std::chrono::milliseconds(300);
    tavelo::testing::eventually(
        [&] {
          origin = sweep(m, patience);
          patience = std::min<std::chrono::milliseconds>(2 * patience, std::chrono::seconds(3));
          return origin.x >= 0;
        },
        tavelo::testing::kPatience, std::chrono::milliseconds(100));
    return origin;
  }
  platform::Point sweep(const Monitor& m, std::chrono::milliseconds patience) {
    std::vector<platform::Point> visited;
    // An enter from before the sweep (the window may open under the
    // pointer) says nothing about the points visited.
    const size_t entersBefore = eventsOf("enter").size();
    for (double ny = 0.05; ny < 1; ny += 0.1) {
      for (double nx = 0.025; nx < 1; nx += 0.05) {
        platform::Point p{nx * m.width, ny * m.height};
        moveTo(m, p);
        visited.push_back(p);
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        auto enters = eventsOf("enter");
        if (enters.size() <= entersBefore) continue;
        const PointerEvent& entered = enters.back();
        // The enter belongs to one of the last points (Mutter may hand a
        // burst of motions to the client at once): the right one puts the
        // window's centre where the window then sees it.
        for (size_t back = 1; back <= std::min<size_t>(24, visited.size()); ++back) {
          platform::Point q = visited[visited.size() - back];
          platform::Point origin{q.x - entered.x * m.perPoint, q.y - entered.y * m.perPoint};
          moveTo(m, {origin.x + 320 * m.perPoint, origin.y + 240 * m.perPoint});
          if (waitFor(
                  [&](const std::string&) {
                    platform::Point seen = seenInWindow();
                    return std::abs(seen.x - 320) < 0.5 && std::abs(seen.y - 240) < 0.5;
                  },
                  patience)) {
            return origin;
          }
        }
        return {-1, -1};
      }
    }
    return {-1, -1};
  }
  // A point `dx`, `dy` pixels from the window's centre, as the injector takes it.
  std::pair<float, float> near(double dx, double dy) const {
    return {static_cast<float>((origin_.x + 320 + dx) / 2340),
            static_cast<float>((origin_.y + 240 + dy) / 1080)};
  }
  platform::Point local(std::pair<float, float> n) const {
    return {n.first * 2340 - origin_.x, n.second * 1080 - origin_.y};
  }
  // The scale Mutter has for our monitor now, asked afresh (0: none).
  double scaleNow() {
    std::string error;
    platform::gnome::Variant reply =
        bus_->call(platform::gnome::kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig",
                   "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, error);
    if (!reply) return 0;
    auto layout = platform::gnome::parseCurrentState(reply.get());
    return layout.size() == 1 ? layout.begin()->second.scale : 0;
  }
  // "seimbang" (1560x720 points, 3120x1440 pixels) at scale 2, as Mutter
  // and this process's displays both have it.
  void switchToDoubleDensity() {
    ASSERT_TRUE(screen_->apply(screen_->presets()[1]));
    const uint32_t id = injector_->displayID.load();
    ASSERT_TRUE(tavelo::testing::eventually([&] {
      auto t = displays_->target(id);
      return t && t->pixelHeight == 1440 && t->scale == 2 && scaleNow() == 2;
    })) << "the monitor at 3120x1440 and scale 2";
  }
  // Scrolls by 60/1440 of the phone's height with the pointer `inside` the
  // window's origin, once the monitor kept one layout from before the
  // scroll until its axis event arrived (Mutter may still take a scale back
  // after the mode switch, and the backend give it again); the first axis
  // value, and the scale the monitor had.
  std::pair<double, double> steadyScroll(const Monitor& m, double inside) {
    std::atomic<int> changes{0};
    auto watcher = platform::gnome::MutterBus::connectSession();
    watcher->onMonitorsChanged([&] { ++changes; });
    std::pair<double, double> result{0, 0};
    tavelo::testing::eventually(
        [&] {
          const int before = changes.load();
          const double scale = scaleNow();
          Monitor now{m.width, m.height, scale};
          origin_ = findWindow(now);
          if (origin_.x < 0) return false;
          moveTo(now, {origin_.x + inside * scale, origin_.y + inside * scale});
          if (!waitFor([&](const std::string&) { return seenInWindow().x >= 0; },
                       std::chrono::seconds(5))) {
            return false;
          }
          const size_t axes = eventsOf("axis").size();
          injector_->scroll(0, 60.0f / 1440);
          if (!waitFor([&](const std::string&) { return eventsOf("axis").size() > axes; })) {
            return false;
          }
          if (changes.load() != before || scaleNow() != scale) return false;
          result = {eventsOf("axis")[axes].value, scale};
          return true;
        },
        tavelo::testing::kPatience, std::chrono::milliseconds(100));
    watcher->onMonitorsChanged(nullptr);
    return result;
  }

  static std::unique_ptr<HeadlessMutter> mutter_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<platform::gnome::MutterBus> bus_;
  std::shared_ptr<platform::gnome::MutterDisplays> displays_;
  std::shared_ptr<platform::gnome::MutterEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  std::unique_ptr<InputInjector> injector_;
  std::filesystem::path out_;
  pid_t wev_ = -1;
  platform::Point origin_;
};
std::unique_ptr<HeadlessMutter> MutterInputHarness::mutter_;

}  // namespace
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Mutter, InputContract, MutterInputHarness);
}  // namespace testing
namespace {

// Mutter's own cases: smooth scrolling in pixels, at double density, while
// Mutter takes a scale back, and GNOME's double-click setting.
class MutterInputTest : public ::testing::Test, protected MutterInputHarness {
 protected:
  static void SetUpTestSuite() { MutterInputHarness::SetUpTestSuite(); }
  static void TearDownTestSuite() { MutterInputHarness::TearDownTestSuite(); }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(setUp()); }
  void TearDown() override { tearDown(); }
};

TEST_F(MutterInputTest, ScrollingArrivesAsSmoothAxisEventsInPixels) {
  origin_ = findWindow(kSingle);
  ASSERT_GE(origin_.x, 0) << output();
  const auto centre = near(0, 0);
  injector_->mouse(0, 0, centre.first, centre.second);
  // A two-finger scroll of 60/1080 of the height is 60 pixels: one smooth
  // step of 60, no wheel clicks, nothing kept back.
  injector_->scroll(0, 60.0f / 1080);
  injector_->scroll(-30.0f / 2340, 0);
  ASSERT_TRUE(waitFor([&](const std::string&) { return eventsOf("axis").size() >= 2; }))
      << output();
  auto axis = eventsOf("axis");
  ASSERT_GE(axis.size(), 2u);
  EXPECT_EQ(axis[0].axis, 0);
  EXPECT_NEAR(axis[0].value, -60, 0.5) << "content towards the top: a negative axis value";
  EXPECT_EQ(axis[1].axis, 1);
  EXPECT_NEAR(axis[1].value, 30, 0.5);
  auto sources = eventsOf("axis_source");
  ASSERT_FALSE(sources.empty());
  EXPECT_EQ(sources[0].source, "finger");
}

// On a monitor of scale 2 ("seimbang": 1560x720 points, 3120x1440 pixels,
// as large in GNOME's physical layout) a client scrolls by its own points: a
// swipe over 60/1440 of the phone's height is 30 of the monitor's 720
// points, as it is 60 of 1080 at scale 1.
TEST_F(MutterInputTest, AtDoubleDensityAScrollMovesTheSameShareOfTheMonitor) {
  switchToDoubleDensity();
  auto [value, scale] = steadyScroll(kDoubleAtScale2, 40);
  EXPECT_EQ(scale, 2) << "the backend keeps the mode's scale:\n" << output();
  EXPECT_NEAR(value, -30, 0.5) << output();
}

// A busy machine, made on purpose: Mutter takes the scale back (here from
// outside, as it does by itself a moment after a mode switch) while this
// process has not yet heard of it, its bus thread held up. A scroll then
// goes by the scale the monitor has, not the one last seen.
TEST_F(MutterInputTest, AScrollFollowsAScaleMutterTookBackBeforeTheLayoutArrives) {
  switchToDoubleDensity();
  const uint32_t id = injector_->displayID.load();
  // Into the window, near its origin: inside it at either scale.
  origin_ = findWindow(kDoubleAtScale2);
  ASSERT_GE(origin_.x, 0) << output();
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::promise<void> holding;
  bus_->watchPath("/org/tavelo/Test/Hold", [&, released](const std::string&, GVariant*) {
    holding.set_value();
    released.wait();
  });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } releaseAtEnd{release};
  ASSERT_EQ(mutter_->run({"gdbus", "emit", "--session", "--object-path", "/org/tavelo/Test/Hold",
                          "--signal", "org.tavelo.Test.Hold"}),
            0);
  ASSERT_EQ(holding.get_future().wait_for(tavelo::testing::kPatience), std::future_status::ready)
      << "the bus thread took the signal that holds it";

  auto outside = platform::gnome::MutterBus::connectSession();
  ASSERT_TRUE(outside);
  std::string error;
  platform::gnome::Variant state =
      outside->call(platform::gnome::kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig",
                    "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, error);
  ASSERT_TRUE(state) << error;
  const std::string connector = platform::gnome::parseCurrentState(state.get()).begin()->first;
  platform::gnome::Variant scale1 =
      platform::gnome::monitorsConfigWithScale(state.get(), connector, 1);
  ASSERT_TRUE(scale1);
  ASSERT_TRUE(outside->call(platform::gnome::kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig",
                            "org.gnome.Mutter.DisplayConfig", "ApplyMonitorsConfig",
                            scale1.release(), error))
      << error;
  ASSERT_EQ(scaleNow(), 1);
  EXPECT_EQ(displays_->target(id)->scale, 2) << "the layout last seen still has scale 2";

  // Where the window was, if Mutter left it there at scale 1; else where a
  // sweep finds it.
  if (!moveInto(kDoubleAtScale1, {origin_.x + 40, origin_.y + 40})) {
    origin_ = findWindow(kDoubleAtScale1);
    ASSERT_GE(origin_.x, 0) << output();
    ASSERT_TRUE(moveInto(kDoubleAtScale1, {origin_.x + 40, origin_.y + 40})) << output();
  }
  injector_->scroll(0, 60.0f / 1440);
  ASSERT_TRUE(waitFor([&](const std::string&) { return !eventsOf("axis").empty(); })) << output();
  EXPECT_NEAR(eventsOf("axis")[0].value, -60, 0.5) << "60 points at scale 1, as Mutter has it";
}

TEST_F(MutterInputTest, TheDoubleClickIntervalIsGnomesSetting) {
  // GSETTINGS_BACKEND=memory: the schema's default, 400 ms.
  EXPECT_DOUBLE_EQ(events_->doubleClickInterval(), 0.4);
}

}  // namespace
}  // namespace tavelo
