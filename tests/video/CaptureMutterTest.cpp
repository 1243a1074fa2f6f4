// Capture on a real headless Mutter: the capturer over this backend's screen
// capture, on a virtual monitor it created, with the pointer put there by the
// backend's own input. Mutter draws the cursor into the picture. The capture
// contract every backend passes, then Mutter's own cases.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>

#include "CaptureContract.h"
#include "CaptureFrames.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/gnome/CaptureMutter.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/EventsMutter.h"
#include "support/HeadlessMutter.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"
#include "video/Capturer.h"

namespace tavelo {
namespace {

using tavelo::testing::HeadlessMutter;
using testing::showsCursorAt;

// GNOME's two layouts: the global display space in pixels (the default), or
// in points (fractional scaling on).
struct PhysicalLayout {
  static constexpr bool logical = false;
};
struct LogicalLayout {
  static constexpr bool logical = true;
};

// A virtual monitor of Mutter's (1170x540, "besar"), where the change is the
// pointer put there by the backend's own input: Mutter draws the cursor into
// the picture, and no client of ours draws on its bare stage.
template <typename Layout>
struct MutterCaptureHarness {
  static constexpr bool kListsOnlyTheMonitor = true;
  static constexpr const char* kServiceName = "Mutter";
  // Here the user's PipeWire restarting: Mutter closes every screen cast.
  static constexpr const char* kEndedText = "Monitor tidak lagi tersedia";

  static void SetUpTestSuite() {
    HeadlessMutter::Options o;
    o.logicalLayout = Layout::logical;
    mutter_ = std::make_unique<HeadlessMutter>(o);
    if (mutter_->ok()) mutter_->exportEnvironment();
  }
  static void TearDownTestSuite() { mutter_.reset(); }

  void setUp() {
    TAVELO_REQUIRE_MUTTER(*mutter_);
    bus_ = platform::gnome::MutterBus::connectSession();
    ASSERT_TRUE(bus_);
    displays_ = platform::gnome::MutterDisplays::create(bus_);
    events_ = std::make_shared<platform::gnome::MutterEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    id_ = screen_->display->displayID();
    capture_ = std::make_shared<platform::gnome::MutterScreenCapture>(displays_);
  }
  void tearDown() { screen_.reset(); }
  std::shared_ptr<platform::ScreenCapture> capture() { return capture_; }
  uint32_t displayID() const { return id_; }
  platform::Rect listing() const {
    platform::Rect b = displays_->bounds(id_);
    return {b.x, b.y, 1170, 540};
  }
  // The pointer at one of three points of the monitor; the stream has twice
  // its pixels.
  void change(int step) {
    auto [x, y] = kPoints[step % 3];
    pointAt(x, y);
  }
  bool shows(const platform::PixelBuffer& p, int step) const {
    auto [x, y] = kPoints[step % 3];
    return showsCursorAt(p, 2 * x, 2 * y);
  }
  void endMonitor() { ASSERT_TRUE(mutter_->restartPipeWire()) << mutter_->error(); }

  // Moves the pointer to a point of the virtual monitor, given in its own
  // points (of a single-density mode).
  void pointAt(double x, double y) {
    platform::Rect b = displays_->bounds(id_);
    ASSERT_TRUE(events_->postMouse(platform::MouseEventType::mouseMoved, {b.x + x, b.y + y},
                                   platform::MouseButton::left, {}));
  }
  // Moves the pointer to a fraction of the monitor's width and height, as
  // the injector maps a touch.
  void pointAtFraction(double fx, double fy) {
    platform::Rect b = displays_->bounds(id_);
    ASSERT_TRUE(events_->postMouse(platform::MouseEventType::mouseMoved,
                                   {b.x + fx * b.width, b.y + fy * b.height},
                                   platform::MouseButton::left, {}));
  }

  static constexpr std::pair<int, int> kPoints[] = {{300, 200}, {1000, 100}, {200, 400}};
  static std::unique_ptr<HeadlessMutter> mutter_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<platform::gnome::MutterBus> bus_;
  std::shared_ptr<platform::gnome::MutterDisplays> displays_;
  std::shared_ptr<platform::gnome::MutterEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  uint32_t id_ = 0;
  std::shared_ptr<platform::gnome::MutterScreenCapture> capture_;
};
template <typename Layout>
std::unique_ptr<HeadlessMutter> MutterCaptureHarness<Layout>::mutter_;

struct HarnessNames {
  template <typename T>
  static std::string GetName(int) {
    return std::is_same_v<T, MutterCaptureHarness<LogicalLayout>> ? "Logical" : "Physical";
  }
};
using Harnesses =
    ::testing::Types<MutterCaptureHarness<PhysicalLayout>, MutterCaptureHarness<LogicalLayout>>;

}  // namespace
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(Mutter, CaptureContract, Harnesses, HarnessNames);
}  // namespace testing
namespace {

// What only Mutter shows, in the contract's fixture: the cursor where input
// put it at double density in both layouts, its bare stage's picture, a
// stream that outlives its monitor.
template <typename Harness>
class CaptureMutterTest : public testing::CaptureContract<Harness> {};
TYPED_TEST_SUITE(CaptureMutterTest, Harnesses, HarnessNames);

// At double density ("seimbang": 1560x720 points, 3120x1440 pixels at scale
// 2) a touch's place on the monitor is the same fraction of the picture, in
// both layouts: in the logical one the layout is in points, not the
// stream's pixels.
TYPED_TEST(CaptureMutterTest, AtDoubleDensityTheCursorIsWhereInputPutIt) {
  auto& mutter = this->harness_;
  ASSERT_TRUE(mutter.screen_->apply(mutter.screen_->presets()[1]));
  auto target = mutter.displays_->target(mutter.id_);
  ASSERT_TRUE(target);
  ASSERT_EQ(target->pixelWidth, 3120);
  ASSERT_EQ(target->pixelHeight, 1440);
  mutter.pointAtFraction(0.1, 0.1);
  // Half the monitor's pixels: an arrow drawn at scale 2 is its usual size.
  ASSERT_FALSE(this->startCapture(mutter.id_, 1560, 720).has_value());
  ASSERT_TRUE(this->log_.waitForAny(0));
  const std::pair<double, double> moves[] = {{0.25, 0.5}, {0.7, 0.2}, {0.05, 0.9}};
  for (auto [fx, fy] : moves) {
    SCOPED_TRACE(::testing::Message() << fx << "," << fy);
    int x = static_cast<int>(fx * 1560), y = static_cast<int>(fy * 720);
    auto cursorThere = [x, y](const platform::PixelBuffer& p) { return showsCursorAt(p, x, y); };
    // Right after the mode switch Mutter may still take the scale back and
    // be given it again, which in the logical layout changes the monitor's
    // rectangle under a move made meanwhile: move again (bounded) until a
    // picture shows the pointer there. A mapping wrong for good never does.
    // A late picture of an earlier try counts too.
    const size_t before = this->log_.count();
    auto wait = std::chrono::seconds(2);
    EXPECT_TRUE(testing::eventually([&] {
      mutter.pointAtFraction(fx, fy);
      bool shown = this->log_.waitFor(before, cursorThere, wait) != nullptr;
      wait = std::min<std::chrono::seconds>(2 * wait, std::chrono::seconds(16));
      return shown;
    })) << "no picture with the pointer at "
        << x << "," << y;
  }
}

TYPED_TEST(CaptureMutterTest, AStreamStartedLaterGetsTheBareStagesPicture) {
  auto& mutter = this->harness_;
  mutter.pointAt(200, 200);
  // Let Mutter draw and then rest: nothing new comes after this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(this->startCapture().has_value());
  auto frame = this->log_.waitForAny(0);
  ASSERT_TRUE(frame) << "a consumer attached to a still screen still gets its picture";
  EXPECT_EQ(frame->width(), 2340);
  EXPECT_EQ(frame->height(), 1080);
  // Mutter's bare stage: a grey gradient, brightest in the middle.
  auto luma = [&](int x, int y) { return frame->yPlane()[y * frame->yStride() + x]; };
  EXPECT_GT(luma(1170, 540), luma(10, 10));
  EXPECT_GT(luma(10, 10), 40);
}

// The controller releases the monitor as soon as it has asked for capture to
// stop, so the stream may hold the monitor's PipeWire consumer alone when the
// stream ends by itself. Its end is reported from PipeWire's own thread, and
// the consumer must not be torn down there, from inside its own callback.
TYPED_TEST(CaptureMutterTest, AStreamThatOutlivesItsMonitorEndsCleanly) {
  auto& mutter = this->harness_;
  ASSERT_FALSE(this->startCapture(mutter.id_, 1170, 540).has_value());
  ASSERT_TRUE(this->log_.waitForAny(0)) << "the first frame";
  std::weak_ptr<platform::CaptureStream> stream = this->capturer_->stream();
  ASSERT_FALSE(stream.expired());
  mutter.screen_->display.reset();
  ASSERT_TRUE(mutter.mutter_->restartPipeWire()) << mutter.mutter_->error();
  ASSERT_TRUE(this->log_.waitForStop()) << "the stop report of the stream whose monitor is gone";
  EXPECT_EQ(this->log_.stops[0].localizedDescription, "Monitor tidak lagi tersedia");
  EXPECT_FALSE(this->capturer_->stream()) << "the stream that ended is forgotten";
  EXPECT_TRUE(testing::eventually([&] { return stream.expired(); }))
      << "the ended stream, released by everyone, is destroyed";
  // The consumer went with it; a new monitor and stream work as before.
  ASSERT_TRUE(mutter.screen_->create(VirtualScreen::kDefaultAspect));
  mutter.id_ = mutter.screen_->display->displayID();
  size_t before = this->log_.count();
  ASSERT_FALSE(this->startCapture(mutter.id_, 1170, 540).has_value());
  EXPECT_TRUE(this->log_.waitForAny(before));
}

}  // namespace
}  // namespace tavelo
