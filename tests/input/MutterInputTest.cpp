// Touches to pointer events on a real headless Mutter: a Wayland client
// (wev, which prints every event it gets) on the virtual monitor receives
// what the injector posts through the RemoteDesktop session, at the mapped
// coordinates; scrolling arrives as smooth axis events in pixels.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "monitor/VirtualScreen.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/EventsMutter.h"
#include "support/HeadlessMutter.h"

namespace tavelo {
namespace {

using tavelo::testing::HeadlessMutter;

// One wl_pointer event as wev prints it.
struct PointerEvent {
  std::string kind;  // enter, motion, button, axis, axis_source, ...
  double x = 0, y = 0;
  int button = 0;
  bool pressed = false;
  int axis = -1;  // 0 vertical, 1 horizontal
  double value = 0;
  std::string source;
};

std::vector<PointerEvent> parseWev(const std::string& text) {
  std::vector<PointerEvent> out;
  std::regex line(R"(wl_pointer\] (\w+): (.*))");
  std::regex xy(R"(x, y: (-?[0-9.]+), (-?[0-9.]+))");
  std::regex button(R"(button: (\d+) \(\w+\), state: (\d))");
  std::regex axis(R"(axis: (\d) \(\w+\), value: (-?[0-9.]+))");
  std::regex source(R"(axis_source: \d+ \((\w+)\))");
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    PointerEvent e;
    e.kind = m[1];
    std::string rest = m[2];
    std::smatch f;
    if (std::regex_search(rest, f, xy)) {
      e.x = std::stod(f[1]);
      e.y = std::stod(f[2]);
    }
    if (e.kind == "button" && std::regex_search(rest, f, button)) {
      e.button = std::stoi(f[1]);
      e.pressed = f[2] == "1";
    }
    if (e.kind == "axis" && std::regex_search(rest, f, axis)) {
      e.axis = std::stoi(f[1]);
      e.value = std::stod(f[2]);
    }
    if (e.kind == "axis_source" && std::regex_search(l, f, source)) e.source = f[1];
    out.push_back(e);
  }
  return out;
}

class MutterInputTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No monitor of Mutter's own: the client's window goes to ours.
    mutter_ = std::make_unique<HeadlessMutter>(HeadlessMutter::Options{0, 0});
    if (mutter_->ok()) mutter_->exportEnvironment();
  }
  static void TearDownTestSuite() { mutter_.reset(); }

  void SetUp() override {
    TAVELO_REQUIRE_MUTTER(*mutter_);
    bus_ = platform::gnome::MutterBus::connectSession();
    ASSERT_TRUE(bus_);
    displays_ = platform::gnome::MutterDisplays::create(bus_);
    events_ = std::make_shared<platform::gnome::MutterEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, sim_->makeQueue("main"));
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    ASSERT_TRUE(screen_->apply(screen_->presets()[2]));  // 2340 x 1080
    injector_ = std::make_unique<InputInjector>(events_, displays_, *sim_);
    injector_->displayID = screen_->display->displayID();
    // Mutter adds the session's virtual pointer to the seat with its first
    // event: before that a client sees a seat without a pointer.
    injector_->mouse(0, 0, 0.01f, 0.01f);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    out_ = std::filesystem::temp_directory_path() / ("tavelo-wev-" + std::to_string(getpid()));
    wev_ = mutter_->spawn({"stdbuf", "-oL", "wev"}, out_.string());
    ASSERT_GT(wev_, 0);
    // wev writes through stdio: line-buffered, so that each event is in the
    // file when it happens. The window is up once the compositor sent its
    // first configure.
    ASSERT_TRUE(waitFor([](const std::string& t) { return t.find("configure") != t.npos; }))
        << output();
    // Mutter maps it a moment after the first commit and plays its map
    // animation (the window grows into place, so coordinates in it are
    // scaled for a while): let that end.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
  }
  void TearDown() override {
    if (wev_ > 0) {
      kill(wev_, SIGTERM);
      waitpid(wev_, nullptr, 0);
    }
    std::error_code ec;
    std::filesystem::remove(out_, ec);
    injector_.reset();
    screen_.reset();
  }

  std::string output() const {
    std::ifstream in(out_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  bool waitFor(const std::function<bool(const std::string&)>& done) {
    for (int i = 0; i < 500; ++i) {
      if (done(output())) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::vector<PointerEvent> eventsOf(const std::string& kind) {
    std::vector<PointerEvent> out;
    for (const auto& e : parseWev(output())) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  // Where the window's surface origin is on the monitor, in pixels: the
  // pointer sweeps the monitor until it enters the window, whose enter event
  // says where in the window that was. {-1, -1} when it never did.
  platform::Point findWindow() {
    // A sweep during the map animation finds no consistent origin: try again
    // once it is over.
    for (int attempt = 0; attempt < 4; ++attempt) {
      platform::Point origin = sweep();
      if (origin.x >= 0) return origin;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    return {-1, -1};
  }
  platform::Point sweep() {
    std::vector<platform::Point> visited;
    // An enter from before the sweep (the window may open under the
    // pointer) says nothing about the points visited.
    const size_t entersBefore = eventsOf("enter").size();
    for (float ny = 0.05f; ny < 1; ny += 0.1f) {
      for (float nx = 0.025f; nx < 1; nx += 0.05f) {
        injector_->mouse(0, 0, nx, ny);
        visited.push_back({nx * 2340.0, ny * 1080.0});
        std::this_thread::sleep_for(std::chrono::milliseconds(15));
        auto enters = eventsOf("enter");
        if (enters.size() <= entersBefore) continue;
        const PointerEvent& entered = enters.back();
        // The enter belongs to one of the last points (Mutter may hand a
        // burst of motions to the client at once): the right one puts the window's centre where the
        // window then sees it.
        for (size_t back = 1; back <= std::min<size_t>(24, visited.size()); ++back) {
          platform::Point p = visited[visited.size() - back];
          platform::Point origin{p.x - entered.x, p.y - entered.y};
          injector_->mouse(0, 0, static_cast<float>((origin.x + 320) / 2340),
                           static_cast<float>((origin.y + 240) / 1080));
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          platform::Point seen{-1, -1};
          for (const auto& e : parseWev(output())) {
            if (e.kind == "enter" || e.kind == "motion") seen = {e.x, e.y};
            if (e.kind == "leave") seen = {-1, -1};
          }
          if (std::abs(seen.x - 320) < 0.5 && std::abs(seen.y - 240) < 0.5) return origin;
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
std::unique_ptr<HeadlessMutter> MutterInputTest::mutter_;

TEST_F(MutterInputTest, TapDragAndRightClickArriveAtTheMappedPoints) {
  origin_ = findWindow();
  ASSERT_GE(origin_.x, 0) << "the pointer never entered the window:\n" << output();
  const auto tap = near(0, 0), from = near(-150, -100), to = near(170, 90), context = near(60, -50);
  injector_->mouse(1, 0, tap.first, tap.second);
  injector_->mouse(2, 0, tap.first, tap.second);
  sim_->runFor(1);
  injector_->mouse(1, 0, from.first, from.second);
  injector_->mouse(0, 0, to.first, to.second);
  injector_->mouse(2, 0, to.first, to.second);
  sim_->runFor(1);
  injector_->mouse(1, 1, context.first, context.second);
  injector_->mouse(2, 1, context.first, context.second);
  ASSERT_TRUE(waitFor([&](const std::string&) { return eventsOf("button").size() >= 6; }))
      << output();

  auto buttons = eventsOf("button");
  ASSERT_EQ(buttons.size(), 6u) << output();
  const int left = 0x110, right = 0x111;
  const std::pair<int, bool> expected[] = {{left, true},  {left, false}, {left, true},
                                           {left, false}, {right, true}, {right, false}};
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buttons[i].button, expected[i].first);
    EXPECT_EQ(buttons[i].pressed, expected[i].second);
  }
  // Each button event comes after a motion to its point: the last motion
  // before it says where it happened.
  const platform::Point at[] = {local(tap), local(tap),     local(from),
                                local(to),  local(context), local(context)};
  size_t b = 0;
  platform::Point last{-1, -1};
  for (const auto& e : parseWev(output())) {
    if (e.kind == "enter" || e.kind == "motion") last = {e.x, e.y};
    if (e.kind != "button") continue;
    SCOPED_TRACE(b);
    EXPECT_NEAR(last.x, at[b].x, 1.0);
    EXPECT_NEAR(last.y, at[b].y, 1.0);
    ++b;
  }
  bool draggedThrough = false;
  bool held = false;
  for (const auto& e : parseWev(output())) {
    if (e.kind == "button" && e.button == left) held = e.pressed;
    if (e.kind == "motion" && held && std::abs(e.x - local(to).x) < 1.0) {
      draggedThrough = true;
    }
  }
  EXPECT_TRUE(draggedThrough) << "the move reached the window with the left button held";
}

TEST_F(MutterInputTest, ScrollingArrivesAsSmoothAxisEventsInPixels) {
  origin_ = findWindow();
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
  ASSERT_TRUE(screen_->apply(screen_->presets()[1]));
  const uint32_t id = injector_->displayID.load();
  ASSERT_TRUE(waitFor([&](const std::string&) {
    auto t = displays_->target(id);
    return t && t->pixelHeight == 1440 && t->scale == 2;
  }));
  // Anywhere in the window will do: sweep until the pointer enters it.
  const size_t before = eventsOf("enter").size();
  bool entered = false;
  for (float ny = 0.05f; ny < 1 && !entered; ny += 0.05f) {
    for (float nx = 0.025f; nx < 1 && !entered; nx += 0.025f) {
      injector_->mouse(0, 0, nx, ny);
      std::this_thread::sleep_for(std::chrono::milliseconds(15));
      entered = eventsOf("enter").size() > before;
    }
  }
  ASSERT_TRUE(entered) << output();
  // Further in, off the window's edge.
  platform::Point at = *events_->cursorLocation();
  platform::Rect b = displays_->bounds(id);
  injector_->mouse(0, 0, static_cast<float>((at.x - b.x + 40) / b.width),
                   static_cast<float>((at.y - b.y + 40) / b.height));
  injector_->scroll(0, 60.0f / 1440);
  ASSERT_TRUE(waitFor([&](const std::string&) { return eventsOf("axis").size() >= 1; }))
      << output();
  EXPECT_NEAR(eventsOf("axis")[0].value, -30, 0.5);
}

TEST_F(MutterInputTest, TheDoubleClickIntervalIsGnomesSetting) {
  // GSETTINGS_BACKEND=memory: the schema's default, 400 ms.
  EXPECT_DOUBLE_EQ(events_->doubleClickInterval(), 0.4);
}

}  // namespace
}  // namespace tavelo
