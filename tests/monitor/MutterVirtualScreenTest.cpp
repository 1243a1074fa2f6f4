// The virtual monitor on a real headless Mutter (Wayland only, PipeWire and
// WirePlumber on a private session bus), in both of GNOME's layouts (physical
// pixels, the default; logical pixels, with fractional scaling on): the
// displays contract that the X11 and simulated displays keep, the monitor as
// DisplayConfig sees it, every preset switching its mode at its density (the
// pixels its points times the density, Mutter's scale the density), a
// double density Mutter refuses giving way to the single one with one log
// line, and the session's end from outside reported once.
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
#include "platform/gnome/MutterLayout.h"
#include "platform/gnome/MutterMonitorsConfig.h"
#include "platform/gnome/MutterSession.h"
#include "support/HeadlessMutter.h"
#include "support/LogCapture.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"

namespace tavelo {
namespace {

using platform::DisplayMode;
using platform::Rect;
using platform::gnome::MutterBus;
using platform::gnome::MutterDisplays;
using platform::gnome::MutterMonitorState;
using tavelo::testing::HeadlessMutter;
using tavelo::testing::LogCapture;

// GNOME's two layouts: the global display space in pixels, or in points.
struct PhysicalLayout {
  static constexpr bool logical = false;
};
struct LogicalLayout {
  static constexpr bool logical = true;
};

template <typename Layout>
class MutterVirtualScreenTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    HeadlessMutter::Options o;
    o.logicalLayout = Layout::logical;
    mutter_ = std::make_unique<HeadlessMutter>(o);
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
  // Our monitor as DisplayConfig has it now (asked afresh, not the
  // displays' own copy): its place, current mode and scale.
  std::optional<MutterMonitorState> state(uint32_t id) {
    auto bounds = displays_->bounds(id);
    std::string error;
    platform::gnome::Variant reply =
        bus_->call(platform::gnome::kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig",
                   "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, error);
    if (!reply) return std::nullopt;
    for (const auto& [connector, s] : platform::gnome::parseCurrentState(reply.get())) {
      if (connector != "Meta-0" && s.bounds.x == bounds.x && s.bounds.y == bounds.y) return s;
    }
    return std::nullopt;
  }
  // Our monitor once DisplayConfig shows it at these pixels and scale
  // (bounded: Mutter may take a scale back once and be given it again), or
  // as it last was.
  std::optional<MutterMonitorState> settledState(uint32_t id, int64_t pixelWidth,
                                                 int64_t pixelHeight, double scale) {
    std::optional<MutterMonitorState> s;
    tavelo::testing::eventually(
        [&] {
          s = state(id);
          return s && s->pixelWidth == pixelWidth && s->pixelHeight == pixelHeight &&
                 s->scale == scale;
        },
        tavelo::testing::kPatience, std::chrono::milliseconds(20));
    return s;
  }
  // Units of the global display space per point of a mode at `density`.
  static double unitsPerPoint(int64_t density) {
    return Layout::logical ? 1.0 : static_cast<double>(density);
  }
  // Runs what is due on the main queue until `done` holds (bounded).
  bool waitFor(const std::function<bool()>& done) {
    return tavelo::testing::eventually([&] {
      sim_->runDue();
      return done();
    });
  }

  static std::unique_ptr<HeadlessMutter> mutter_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<MutterBus> bus_;
  std::shared_ptr<MutterDisplays> displays_;
  std::unique_ptr<VirtualScreen> screen_;
};
template <typename Layout>
std::unique_ptr<HeadlessMutter> MutterVirtualScreenTest<Layout>::mutter_;

struct LayoutNames {
  template <typename T>
  static std::string GetName(int) {
    return T::logical ? "Logical" : "Physical";
  }
};
using Layouts = ::testing::Types<PhysicalLayout, LogicalLayout>;
TYPED_TEST_SUITE(MutterVirtualScreenTest, Layouts, LayoutNames);

TYPED_TEST(MutterVirtualScreenTest, TheDisplaysContractHolds) {
  // Each mode at its density: the stream its points times the density, the
  // monitor at that scale.
  auto densityOf = [](const DisplayMode& m) { return m.pixelWidth / m.width; };
  // What Mutter answered is in the log: a busy Mutter's passing answers must
  // not end up as a refusal.
  LogCapture log;
  tavelo::testing::expectDisplaysContract(
      *this->displays_,
      [&](const DisplayMode& m) { return TestFixture::unitsPerPoint(densityOf(m)); },
      [&](uint32_t id, const DisplayMode& m) {
        auto s = this->settledState(id, m.width * densityOf(m), m.height * densityOf(m),
                                    static_cast<double>(densityOf(m)));
        ASSERT_TRUE(s) << this->monitors();
        EXPECT_EQ(s->pixelWidth, m.width * densityOf(m));
        EXPECT_EQ(s->pixelHeight, m.height * densityOf(m));
        EXPECT_EQ(s->scale, static_cast<double>(densityOf(m)))
            << this->monitors() << "\n"
            << ::testing::PrintToString(log.messages());
      });
  EXPECT_FALSE(log.contains("Tavelo: Mutter menolak skala"))
      << ::testing::PrintToString(log.messages());
  EXPECT_EQ(this->monitorCount(), 1) << "released: only Mutter's own monitor is left\n"
                                     << this->monitors();
}

TYPED_TEST(MutterVirtualScreenTest, CreateAddsAMonitorOfThePhonesShapeBesideTheFirst) {
  LogCapture log;
  ASSERT_TRUE(this->screen_->create(VirtualScreen::kDefaultAspect));
  ASSERT_TRUE(this->screen_->display);
  uint32_t id = this->screen_->display->displayID();
  EXPECT_EQ(log.count("Tavelo: monitor virtual dibuat, id " + std::to_string(id) + ", rasio 2.167"),
            1);
  EXPECT_EQ(this->monitorCount(), 2) << this->monitors();
  Rect b = this->displays_->bounds(id);
  EXPECT_EQ(b.width, 1170);
  EXPECT_EQ(b.height, 540);
  EXPECT_TRUE(b.x >= 1920 || b.y >= 1080 || b.x + b.width <= 0 || b.y + b.height <= 0)
      << "beside Mutter's own 1920x1080 monitor, not over it: " << b.x << "," << b.y;
  auto s = this->state(id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->scale, 1.0) << "the first mode is a single-density one";
}

TYPED_TEST(MutterVirtualScreenTest, EveryPresetSwitchesTheMonitorsMode) {
  ASSERT_TRUE(this->screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = this->screen_->display->displayID();
  // Reverse order too: each switch renegotiates the stream, up and down,
  // and the scale goes with it both ways.
  auto presets = this->screen_->presets();
  auto order = presets;
  order.insert(order.end(), presets.rbegin(), presets.rend());
  for (const auto& preset : order) {
    SCOPED_TRACE(preset.key);
    LogCapture log;
    ASSERT_TRUE(this->screen_->apply(preset));
    std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
    EXPECT_EQ(log.count("Tavelo: mode " + preset.key + " " + size + " -> 0"), 1);
    EXPECT_FALSE(log.contains("Tavelo: Mutter menolak skala")) << "every preset is large enough";
    const int64_t density = preset.hiDPI ? 2 : 1;
    Rect b = this->displays_->bounds(id);
    EXPECT_EQ(b.width, preset.width * TestFixture::unitsPerPoint(density));
    EXPECT_EQ(b.height, preset.height * TestFixture::unitsPerPoint(density));
    auto t = this->displays_->target(id);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->pixelWidth, density * preset.width) << "the stream is the monitor's pixels";
    EXPECT_EQ(t->pixelHeight, density * preset.height);
    auto s = this->settledState(id, density * preset.width, density * preset.height,
                                static_cast<double>(density));
    ASSERT_TRUE(s) << this->monitors();
    EXPECT_EQ(s->pixelWidth, density * preset.width);
    EXPECT_EQ(s->scale, static_cast<double>(density)) << this->monitors();
  }
}

// Mutter keeps at least 800 x 480 points of area on a monitor: a 600x400
// mode at double density (1200x800 pixels at scale 2) is refused, and the
// mode holds as on X11, its points in pixels at scale 1, with one log line;
// the next switch to it goes there directly.
TYPED_TEST(MutterVirtualScreenTest, ADoubleDensityMutterRefusesGivesWayToTheSingleOne) {
  platform::VirtualDisplayDescriptor descriptor;
  descriptor.queue = this->main_;
  descriptor.name = VirtualScreen::monitorName;
  auto display = this->displays_->createVirtualDisplay(descriptor);
  ASSERT_TRUE(display);
  ASSERT_TRUE(display->applySettings({true, {{600, 400, 60}, {1560, 720, 60}}}));
  uint32_t id = display->displayID();
  auto modes = this->displays_->copyAllDisplayModes(id);
  ASSERT_TRUE(modes);
  auto find = [&](int64_t width, int64_t pixelWidth) {
    for (const auto& m : *modes) {
      if (m.width == width && m.pixelWidth == pixelWidth) return m;
    }
    ADD_FAILURE() << "no mode " << width << " @" << pixelWidth;
    return DisplayMode{};
  };
  const std::string refused =
      "Tavelo: Mutter menolak skala 2 (Scale 2 not valid for resolution 1200x800), mode 600x400 "
      "dipakai pada skala 1";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    LogCapture log;
    EXPECT_EQ(this->displays_->setDisplayMode(id, find(600, 1200)), 0);
    EXPECT_EQ(log.count(refused), round == 0 ? 1 : 0) << ::testing::PrintToString(log.messages());
    EXPECT_EQ(this->displays_->bounds(id).width, 600);
    EXPECT_EQ(this->displays_->bounds(id).height, 400);
    auto s = this->settledState(id, 600, 400, 1.0);
    ASSERT_TRUE(s) << this->monitors();
    EXPECT_EQ(s->pixelWidth, 600);
    EXPECT_EQ(s->pixelHeight, 400);
    EXPECT_EQ(s->scale, 1.0);
    // A large enough mode still gets its double density afterwards.
    EXPECT_EQ(this->displays_->setDisplayMode(id, find(1560, 3120)), 0);
    s = this->settledState(id, 3120, 1440, 2.0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->pixelWidth, 3120);
    EXPECT_EQ(s->scale, 2.0);
  }
}

// The user sets the monitor's scale in GNOME's display settings (as
// gnome-control-center does, through DisplayConfig) once Tavelo's has taken
// hold: Tavelo leaves it as the user set it, and sets its own again only with
// the next mode it chooses.
TYPED_TEST(MutterVirtualScreenTest, AScaleTheUserSetsAfterOursStands) {
  ASSERT_TRUE(this->screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = this->screen_->display->displayID();
  const auto balanced = this->screen_->presets()[1];  // 1560x720 at double density
  ASSERT_TRUE(balanced.hiDPI);
  ASSERT_TRUE(this->screen_->apply(balanced));
  auto ours = this->settledState(id, 3120, 1440, 2.0);
  ASSERT_TRUE(ours && ours->scale == 2.0) << this->monitors();
  // Past the moment in which Mutter may take a scale back by itself.
  std::this_thread::sleep_for(MutterDisplays::kUsersScaleAfter + std::chrono::milliseconds(500));

  auto bounds = this->displays_->bounds(id);
  std::string error;
  platform::gnome::Variant current =
      this->bus_->call(platform::gnome::kDisplayConfigName, "/org/gnome/Mutter/DisplayConfig",
                       "org.gnome.Mutter.DisplayConfig", "GetCurrentState", nullptr, error);
  ASSERT_TRUE(current) << error;
  std::string connector;
  for (const auto& [name, st] : platform::gnome::parseCurrentState(current.get())) {
    if (name != "Meta-0" && st.bounds.x == bounds.x && st.bounds.y == bounds.y) connector = name;
  }
  ASSERT_FALSE(connector.empty()) << this->monitors();
  platform::gnome::Variant request =
      platform::gnome::monitorsConfigWithScale(current.get(), connector, 1.0);
  ASSERT_TRUE(request);
  ASSERT_TRUE(this->bus_->call(platform::gnome::kDisplayConfigName,
                               "/org/gnome/Mutter/DisplayConfig", "org.gnome.Mutter.DisplayConfig",
                               "ApplyMonitorsConfig", request.get(), error))
      << error;
  auto users = this->settledState(id, 3120, 1440, 1.0);
  ASSERT_TRUE(users && users->scale == 1.0) << this->monitors();
  // It stays the user's: two seconds of looks, each at scale 1.
  for (int look = 0; look < 40; ++look) {
    auto s = this->state(id);
    ASSERT_TRUE(s);
    ASSERT_EQ(s->scale, 1.0) << "Tavelo set its own scale back, look " << look;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // A mode Tavelo sets comes with its scale again.
  const auto large = this->screen_->presets()[0];
  ASSERT_TRUE(large.hiDPI);
  ASSERT_TRUE(this->screen_->apply(large));
  auto next = this->settledState(id, 2 * large.width, 2 * large.height, 2.0);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->scale, 2.0) << this->monitors();
}

TYPED_TEST(MutterVirtualScreenTest, TheSessionEndingFromOutsideIsReportedOnce) {
  ASSERT_TRUE(this->screen_->create(VirtualScreen::kDefaultAspect));
  uint32_t id = this->screen_->display->displayID();
  auto target = this->displays_->target(id);
  ASSERT_TRUE(target);
  LogCapture log;
  const std::string line = "Tavelo: monitor virtual dihentikan sistem";
  // The user's PipeWire ends (a crash, a restart): Mutter closes every
  // screen-cast session, and the virtual monitor goes with it.
  ASSERT_TRUE(this->mutter_->restartPipeWire()) << this->mutter_->error();
  ASSERT_TRUE(this->waitFor([&] { return log.count(line) >= 1; })) << "the end was never reported";
  EXPECT_EQ(log.count(line), 1);
  // Reported ended, the monitor is off the desktop for its owner at once,
  // whether or not Mutter's new layout has reached this process yet.
  EXPECT_EQ(this->displays_->bounds(id), Rect{});
  EXPECT_FALSE(this->displays_->target(id));
  EXPECT_TRUE(this->screen_->display) << "the owner decides when the monitor object goes";
  EXPECT_TRUE(this->waitFor([&] { return this->monitorCount() == 1; })) << this->monitors();
  for (int i = 0; i < 30; ++i) {
    this->sim_->runDue();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(log.count(line), 1);
  this->screen_->display.reset();
  EXPECT_EQ(this->monitorCount(), 1);
}

// A connection made and let go at once (the start-up probe does that) must
// end its thread even when the loop had not begun to run yet.
TYPED_TEST(MutterVirtualScreenTest, ABusDroppedRightAfterConnectingLetsGo) {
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
