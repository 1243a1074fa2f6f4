// Capture on a real headless Mutter: the capturer over this backend's screen
// capture, on a virtual monitor it created, with the pointer put there by the
// backend's own input. Mutter draws the cursor into the picture.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"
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

using namespace std::chrono_literals;

using platform::CaptureError;
using platform::PixelBufferPtr;
using tavelo::testing::HeadlessMutter;

struct FrameLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<PixelBufferPtr> frames;

  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  PixelBufferPtr waitFor(size_t index,
                         const std::function<bool(const platform::PixelBuffer&)>& good,
                         std::chrono::steady_clock::duration deadline = testing::kPatience) {
    std::unique_lock lock(mutex);
    PixelBufferPtr found;
    arrived.wait_for(lock, deadline, [&] {
      for (size_t i = index; i < frames.size(); ++i) {
        if (good(*frames[i])) {
          found = frames[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
};

// The bright pixels' bounding box in the luma plane: on Mutter's bare
// background (no shell draws a wallpaper) that is the cursor.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};
Box brightBox(const platform::PixelBuffer& p) {
  Box b;
  for (int y = 0; y < p.height(); ++y) {
    const uint8_t* row = p.yPlane() + y * p.yStride();
    for (int x = 0; x < p.width(); ++x) {
      if (row[x] > 200) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x);
        b.bottom = std::max(b.bottom, y);
      }
    }
  }
  return b;
}

// GNOME's two layouts: the global display space in pixels (the default), or
// in points (fractional scaling on).
struct PhysicalLayout {
  static constexpr bool logical = false;
};
struct LogicalLayout {
  static constexpr bool logical = true;
};

template <typename Layout>
class CaptureMutterTest : public ::testing::Test {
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
    bus_ = platform::gnome::MutterBus::connectSession();
    ASSERT_TRUE(bus_);
    displays_ = platform::gnome::MutterDisplays::create(bus_);
    events_ = std::make_shared<platform::gnome::MutterEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    id_ = screen_->display->displayID();
    capture_ = std::make_shared<platform::gnome::MutterScreenCapture>(displays_);
    queue_ = AsioQueue::create("tavelo.capture");
    capturer_ = Capturer::create(capture_, queue_);
    capturer_->onFrame = [this](PixelBufferPtr buffer, platform::MediaTime) {
      std::lock_guard lock(log_.mutex);
      log_.frames.push_back(std::move(buffer));
      log_.arrived.notify_all();
    };
    capturer_->onStopped = [this](const CaptureError& e) {
      std::lock_guard lock(log_.mutex);
      stops_.push_back(e);
      log_.arrived.notify_all();
    };
  }
  void TearDown() override {
    if (capturer_) stopCapture();
    capturer_.reset();
    // Frames posted before the stop still run on the capture queue, into
    // this fixture's log: let them run before the fixture goes.
    if (queue_) queue_->sync([] {});
    screen_.reset();
  }

  std::optional<CaptureError> startCapture(int w, int h, int fps) {
    std::promise<std::optional<CaptureError>> done;
    capturer_->start(id_, w, h, fps, [&](std::optional<CaptureError> e) { done.set_value(e); });
    return done.get_future().get();
  }
  void stopCapture() {
    std::promise<void> done;
    capturer_->stop([&] { done.set_value(); });
    done.get_future().get();
  }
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

  static std::unique_ptr<HeadlessMutter> mutter_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<platform::gnome::MutterBus> bus_;
  std::shared_ptr<platform::gnome::MutterDisplays> displays_;
  std::shared_ptr<platform::gnome::MutterEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  uint32_t id_ = 0;
  std::shared_ptr<platform::gnome::MutterScreenCapture> capture_;
  std::shared_ptr<AsioQueue> queue_;
  std::shared_ptr<Capturer> capturer_;
  FrameLog log_;
  std::vector<CaptureError> stops_;
};
template <typename Layout>
std::unique_ptr<HeadlessMutter> CaptureMutterTest<Layout>::mutter_;

struct LayoutNames {
  template <typename T>
  static std::string GetName(int) {
    return T::logical ? "Logical" : "Physical";
  }
};
using Layouts = ::testing::Types<PhysicalLayout, LogicalLayout>;
TYPED_TEST_SUITE(CaptureMutterTest, Layouts, LayoutNames);

TYPED_TEST(CaptureMutterTest, ListsTheVirtualMonitorInPixels) {
  std::promise<std::vector<platform::CaptureDisplay>> done;
  this->capture_->getShareableContent([&](auto content, auto) {
    done.set_value(content ? content->displays : std::vector<platform::CaptureDisplay>{});
  });
  auto listed = done.get_future().get();
  ASSERT_EQ(listed.size(), 1u);
  platform::Rect b = this->displays_->bounds(this->id_);
  EXPECT_EQ(listed[0].displayID, this->id_);
  EXPECT_EQ(listed[0].x, b.x);
  EXPECT_EQ(listed[0].width, 1170);
  EXPECT_EQ(listed[0].height, 540);
}

TYPED_TEST(CaptureMutterTest, AFrameAtTheStreamSizeShowsTheCursorWhereInputPutIt) {
  // The monitor is 1170x540 ("besar"); the stream is the phone's 2340x1080.
  this->pointAt(300, 200);
  ASSERT_FALSE(this->startCapture(2340, 1080, 60).has_value());
  auto first = this->log_.waitFor(0, [](const auto&) { return true; });
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width(), 2340);
  EXPECT_EQ(first->height(), 1080);
  // The arrow's tip is at its hotspot: the box starts there, give or take
  // the outline, and an arrow is a few dozen pixels at this scale.
  auto cursorAt = [](int x, int y) {
    return [x, y](const platform::PixelBuffer& p) {
      Box b = brightBox(p);
      return !b.empty() && std::abs(b.left - x) <= 8 && std::abs(b.top - y) <= 8 &&
             b.right - b.left < 80 && b.bottom - b.top < 100;
    };
  };
  // Each move brings a picture with the pointer at its new place, in stream
  // pixels: twice the monitor's points.
  const std::pair<int, int> moves[] = {{1000, 100}, {200, 400}};
  for (auto [x, y] : moves) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    size_t before = this->log_.count();
    this->pointAt(x, y);
    EXPECT_TRUE(this->log_.waitFor(before, cursorAt(2 * x, 2 * y)));
  }
}

// At double density ("seimbang": 1560x720 points, 3120x1440 pixels at scale
// 2) a touch's place on the monitor is the same fraction of the picture, in
// both layouts: in the logical one the layout is in points, not the
// stream's pixels.
TYPED_TEST(CaptureMutterTest, AtDoubleDensityTheCursorIsWhereInputPutIt) {
  ASSERT_TRUE(this->screen_->apply(this->screen_->presets()[1]));
  auto target = this->displays_->target(this->id_);
  ASSERT_TRUE(target);
  ASSERT_EQ(target->pixelWidth, 3120);
  ASSERT_EQ(target->pixelHeight, 1440);
  this->pointAtFraction(0.1, 0.1);
  // Half the monitor's pixels: an arrow drawn at scale 2 is its usual size.
  ASSERT_FALSE(this->startCapture(1560, 720, 60).has_value());
  ASSERT_TRUE(this->log_.waitFor(0, [](const auto&) { return true; }));
  const std::pair<double, double> moves[] = {{0.25, 0.5}, {0.7, 0.2}, {0.05, 0.9}};
  for (auto [fx, fy] : moves) {
    SCOPED_TRACE(::testing::Message() << fx << "," << fy);
    int x = static_cast<int>(fx * 1560), y = static_cast<int>(fy * 720);
    auto cursorThere = [x, y](const platform::PixelBuffer& p) {
      Box b = brightBox(p);
      return !b.empty() && std::abs(b.left - x) <= 8 && std::abs(b.top - y) <= 8 &&
             b.right - b.left < 80 && b.bottom - b.top < 100;
    };
    // Right after the mode switch Mutter may still take the scale back and
    // be given it again, which in the logical layout changes the monitor's
    // rectangle under a move made meanwhile: move again (bounded) until a
    // picture shows the pointer there. A mapping wrong for good never does.
    // A late picture of an earlier try counts too.
    const size_t before = this->log_.count();
    auto wait = std::chrono::seconds(2);
    EXPECT_TRUE(testing::eventually([&] {
      this->pointAtFraction(fx, fy);
      bool shown = this->log_.waitFor(before, cursorThere, wait) != nullptr;
      wait = std::min<std::chrono::seconds>(2 * wait, std::chrono::seconds(16));
      return shown;
    })) << "no picture with the pointer at "
        << x << "," << y;
  }
}

TYPED_TEST(CaptureMutterTest, AStillScreenSendsNoFrameAndAMoveBringsOne) {
  this->pointAt(100, 100);
  ASSERT_FALSE(this->startCapture(1170, 540, 60).has_value());
  ASSERT_TRUE(this->log_.waitFor(0, [](const auto&) { return true; })) << "the first frame";
  // How long a change takes to show here and now: the quiet spans below are
  // several times that, so that a frame only late on a busy machine is not
  // taken for one sent without a change.
  const auto moved = std::chrono::steady_clock::now();
  size_t before = this->log_.count();
  this->pointAt(150, 150);
  ASSERT_TRUE(this->log_.waitFor(before, [](const auto&) { return true; })) << "a move's frame";
  const auto lag = std::chrono::steady_clock::now() - moved;
  const auto quiet = std::max<std::chrono::steady_clock::duration>(300ms, 3 * lag);
  // Let anything still settling arrive: no frame for a quiet span (bounded).
  size_t settled = this->log_.count();
  ASSERT_TRUE(testing::eventually([&] {
    settled = this->log_.count();
    std::this_thread::sleep_for(quiet);
    return this->log_.count() == settled;
  })) << "the picture never came to rest";
  std::this_thread::sleep_for(std::max<std::chrono::steady_clock::duration>(700ms, 3 * lag));
  EXPECT_EQ(this->log_.count(), settled) << "nothing changed, nothing sent";
  this->pointAt(500, 300);
  EXPECT_TRUE(this->log_.waitFor(settled, [](const auto&) { return true; }));
}

TYPED_TEST(CaptureMutterTest, AStreamStartedLaterGetsThePictureThatIsThere) {
  this->pointAt(200, 200);
  // Let Mutter draw and then rest: nothing new comes after this.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ASSERT_FALSE(this->startCapture(2340, 1080, 60).has_value());
  auto frame = this->log_.waitFor(0, [](const auto&) { return true; });
  ASSERT_TRUE(frame) << "a consumer attached to a still screen still gets its picture";
  EXPECT_EQ(frame->width(), 2340);
  EXPECT_EQ(frame->height(), 1080);
  // Mutter's bare stage: a grey gradient, brightest in the middle.
  auto luma = [&](int x, int y) { return frame->yPlane()[y * frame->yStride() + x]; };
  EXPECT_GT(luma(1170, 540), luma(10, 10));
  EXPECT_GT(luma(10, 10), 40);
}

TYPED_TEST(CaptureMutterTest, TheMonitorsEndStopsTheStreamWithAnError) {
  ASSERT_FALSE(this->startCapture(1170, 540, 60).has_value());
  ASSERT_TRUE(this->mutter_->restartPipeWire()) << this->mutter_->error();
  std::unique_lock lock(this->log_.mutex);
  this->log_.arrived.wait_for(lock, testing::kPatience, [&] { return !this->stops_.empty(); });
  ASSERT_EQ(this->stops_.size(), 1u);
  EXPECT_EQ(this->stops_[0].localizedDescription, "Monitor tidak lagi tersedia");
}

// The controller releases the monitor as soon as it has asked for capture to
// stop, so the stream may hold the monitor's PipeWire consumer alone when the
// stream ends by itself. Its end is reported from PipeWire's own thread, and
// the consumer must not be torn down there, from inside its own callback.
TYPED_TEST(CaptureMutterTest, AStreamThatOutlivesItsMonitorEndsCleanly) {
  ASSERT_FALSE(this->startCapture(1170, 540, 60).has_value());
  ASSERT_TRUE(this->log_.waitFor(0, [](const auto&) { return true; })) << "the first frame";
  std::weak_ptr<platform::CaptureStream> stream = this->capturer_->stream();
  ASSERT_FALSE(stream.expired());
  this->screen_->display.reset();
  ASSERT_TRUE(this->mutter_->restartPipeWire()) << this->mutter_->error();
  {
    std::unique_lock lock(this->log_.mutex);
    ASSERT_TRUE(this->log_.arrived.wait_for(lock, testing::kPatience, [&] {
      return !this->stops_.empty();
    })) << "the stop report of the stream whose monitor is gone";
  }
  EXPECT_EQ(this->stops_[0].localizedDescription, "Monitor tidak lagi tersedia");
  EXPECT_FALSE(this->capturer_->stream()) << "the stream that ended is forgotten";
  EXPECT_TRUE(testing::eventually([&] { return stream.expired(); }))
      << "the ended stream, released by everyone, is destroyed";
  // The consumer went with it; a new monitor and stream work as before.
  ASSERT_TRUE(this->screen_->create(VirtualScreen::kDefaultAspect));
  this->id_ = this->screen_->display->displayID();
  size_t before = this->log_.count();
  ASSERT_FALSE(this->startCapture(1170, 540, 60).has_value());
  EXPECT_TRUE(this->log_.waitFor(before, [](const auto&) { return true; }));
}

}  // namespace
}  // namespace tavelo
