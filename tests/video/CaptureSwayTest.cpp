// Capture on a real headless sway (started by the test as nobody), through
// the Capturer as the application runs it: the output is listed in pixels,
// frames come at the stream size only when something was drawn, with the
// cursor where input put it, and a stream whose compositor went away stops
// with an error.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/wlroots/CaptureSway.h"
#include "platform/wlroots/DisplaysSway.h"
#include "platform/wlroots/EventsSway.h"
#include "support/HeadlessSway.h"
#include "support/MainPlayedByTest.h"
#include "video/Capturer.h"

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using platform::CaptureError;
using platform::PixelBufferPtr;
using tavelo::testing::HeadlessSway;

struct FrameLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<PixelBufferPtr> frames;
  std::vector<std::chrono::steady_clock::time_point> times;
  std::vector<CaptureError> stops;

  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // The first frame from `index` on that is `good`, waited for (bounded:
  // fit for a load average of 30).
  PixelBufferPtr waitFor(size_t index,
                         const std::function<bool(const platform::PixelBuffer&)>& good,
                         std::chrono::milliseconds deadline = 60s) {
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

bool any(const platform::PixelBuffer&) { return true; }

// The picture's Y'CbCr at a pixel.
struct Ycc {
  int y, cb, cr;
};
Ycc at(const platform::PixelBuffer& p, int x, int y) {
  const uint8_t* uv = p.uvPlane() + (y / 2) * p.uvStride() + (x / 2) * 2;
  return {p.yPlane()[y * p.yStride() + x], uv[0], uv[1]};
}
// BT.709, video range: pure red and pure blue.
bool isRed(Ycc c) { return std::abs(c.y - 63) <= 4 && c.cb < 110 && c.cr > 230; }
bool isBlue(Ycc c) { return std::abs(c.y - 32) <= 4 && c.cb > 230 && c.cr < 125; }

// The bright pixels' bounding box on a black background: the cursor.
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

class CaptureSwayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVELO_REQUIRE_SWAY(sway_);
    sway_.exportEnvironment();
    displays_ = platform::wlroots::SwayDisplays::create(
        std::make_shared<platform::wlroots::SwayIpc>(sway_.swaySocket()));
    events_ = std::make_shared<platform::wlroots::SwayEvents>(displays_);
    screen_ = std::make_unique<VirtualScreen>(displays_, main_);
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    id_ = screen_->display->displayID();
    output_ = displays_->target(id_)->name;
    capture_ = std::make_shared<platform::wlroots::SwayScreenCapture>(displays_);
    queue_ = AsioQueue::create("tavelo.capture");
    capturer_ = Capturer::create(capture_, queue_);
    capturer_->onFrame = [this](PixelBufferPtr buffer, platform::MediaTime) {
      std::lock_guard lock(log_.mutex);
      log_.frames.push_back(std::move(buffer));
      log_.times.push_back(std::chrono::steady_clock::now());
      log_.arrived.notify_all();
    };
    capturer_->onStopped = [this](const CaptureError& e) {
      std::lock_guard lock(log_.mutex);
      log_.stops.push_back(e);
      log_.arrived.notify_all();
    };
  }
  void TearDown() override {
    if (capturer_) stopCapture();
    capturer_.reset();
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
  // sway paints the output's background (its swaybg, as nobody).
  void paint(const char* colour) {
    ASSERT_NE(sway_.swaymsg({"output", output_, "bg", colour, "solid_color"}).find("true"),
              std::string::npos);
  }
  void pointAt(double x, double y) {
    platform::Rect b = displays_->bounds(id_);
    ASSERT_TRUE(events_->postMouse(platform::MouseEventType::mouseMoved, {b.x + x, b.y + y},
                                   platform::MouseButton::left, {}));
  }

  HeadlessSway sway_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimQueue> main_ = testing::mainPlayedByTest(sim_);
  std::shared_ptr<platform::wlroots::SwayDisplays> displays_;
  std::shared_ptr<platform::wlroots::SwayEvents> events_;
  std::unique_ptr<VirtualScreen> screen_;
  uint32_t id_ = 0;
  std::string output_;
  std::shared_ptr<platform::wlroots::SwayScreenCapture> capture_;
  std::shared_ptr<AsioQueue> queue_;
  std::shared_ptr<Capturer> capturer_;
  FrameLog log_;
};

TEST_F(CaptureSwayTest, ListsTheVirtualMonitorInPixels) {
  ASSERT_TRUE(screen_->apply(screen_->presets()[1]));  // 1560x720 points at double density
  std::promise<std::vector<platform::CaptureDisplay>> done;
  capture_->getShareableContent([&](auto content, auto) {
    done.set_value(content ? content->displays : std::vector<platform::CaptureDisplay>{});
  });
  auto listed = done.get_future().get();
  ASSERT_EQ(listed.size(), 1u) << "only our output, not the desktop's own";
  EXPECT_EQ(listed[0].displayID, id_);
  EXPECT_EQ(listed[0].x, 1920);
  EXPECT_EQ(listed[0].width, 3120);
  EXPECT_EQ(listed[0].height, 1440);
}

TEST_F(CaptureSwayTest, EachPaintBringsAFrameAtTheStreamSizeInItsColour) {
  // The output is 1170x540 ("besar", its first mode); the stream is the
  // phone's 2340x1080.
  paint("#ff0000");
  ASSERT_FALSE(startCapture(2340, 1080, 60).has_value());
  auto red = log_.waitFor(0, [](const auto& p) { return isRed(at(p, 1170, 540)); });
  ASSERT_TRUE(red) << "no red picture";
  EXPECT_EQ(red->width(), 2340);
  EXPECT_EQ(red->height(), 1080);
  EXPECT_TRUE(isRed(at(*red, 2, 2)));
  EXPECT_TRUE(isRed(at(*red, 2337, 1077)));
  size_t before = log_.count();
  auto asked = std::chrono::steady_clock::now();
  paint("#0000ff");
  auto blue = log_.waitFor(before, [](const auto& p) { return isBlue(at(p, 1170, 540)); });
  ASSERT_TRUE(blue) << "no blue picture after the repaint";
  std::lock_guard lock(log_.mutex);
  for (size_t i = before; i < log_.frames.size(); ++i) {
    if (log_.frames[i] == blue) {
      std::printf("repaint to frame: %.1f ms\n",
                  std::chrono::duration<double, std::milli>(log_.times[i] - asked).count());
    }
  }
}

TEST_F(CaptureSwayTest, AStillScreenSendsNoFrameAndAMoveBringsOne) {
  paint("#000000");
  pointAt(100, 100);
  ASSERT_FALSE(startCapture(1170, 540, 60).has_value());
  ASSERT_TRUE(log_.waitFor(0, any)) << "the first frame";
  std::this_thread::sleep_for(300ms);
  size_t settled = log_.count();
  std::this_thread::sleep_for(700ms);
  EXPECT_EQ(log_.count(), settled) << "nothing changed, nothing sent";
  pointAt(500, 300);
  EXPECT_TRUE(log_.waitFor(settled, any)) << "the pointer's move damages the output";
}

TEST_F(CaptureSwayTest, TheCursorIsDrawnWhereInputPutIt) {
  paint("#000000");
  pointAt(300, 200);
  ASSERT_FALSE(startCapture(2340, 1080, 60).has_value());
  ASSERT_TRUE(log_.waitFor(0, any));
  auto cursorAt = [](int x, int y) {
    return [x, y](const platform::PixelBuffer& p) {
      Box b = brightBox(p);
      return !b.empty() && std::abs(b.left - x) <= 8 && std::abs(b.top - y) <= 8 &&
             b.right - b.left < 80 && b.bottom - b.top < 100;
    };
  };
  // In stream pixels: twice the output's points.
  const std::pair<int, int> moves[] = {{1000, 100}, {200, 400}};
  for (auto [x, y] : moves) {
    SCOPED_TRACE(::testing::Message() << x << "," << y);
    size_t before = log_.count();
    pointAt(x, y);
    EXPECT_TRUE(log_.waitFor(before, cursorAt(2 * x, 2 * y)));
  }
}

TEST_F(CaptureSwayTest, AStreamStartedLaterGetsThePictureThatIsThere) {
  paint("#ff0000");
  std::this_thread::sleep_for(300ms);
  ASSERT_FALSE(startCapture(1170, 540, 60).has_value());
  auto frame = log_.waitFor(0, any);
  ASSERT_TRUE(frame) << "a stream of a still screen still gets its picture";
  EXPECT_TRUE(isRed(at(*frame, 585, 270)));
}

TEST_F(CaptureSwayTest, TheCompositorsEndStopsTheStreamWithAnError) {
  ASSERT_FALSE(startCapture(1170, 540, 60).has_value());
  ASSERT_TRUE(log_.waitFor(0, any));
  ASSERT_EQ(kill(sway_.pid(), SIGKILL), 0);
  std::unique_lock lock(log_.mutex);
  log_.arrived.wait_for(lock, 60s, [&] { return !log_.stops.empty(); });
  ASSERT_EQ(log_.stops.size(), 1u);
  EXPECT_EQ(log_.stops[0].localizedDescription, "Sambungan ke compositor putus");
}

}  // namespace
}  // namespace tavelo
