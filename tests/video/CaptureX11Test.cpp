// Capture on a real X server (headless Xorg with the dummy driver): the
// capturer over the X11 screen capture, with X clients drawing into the
// captured region: the capture contract every backend passes, then X11's
// own cases.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "CaptureContract.h"
#include "CaptureFrames.h"
#include "base/AsioQueue.h"
#include "base/SimScheduler.h"
#include "monitor/VirtualScreen.h"
#include "platform/linux/CaptureX11.h"
#include "platform/linux/DisplaysX11.h"
#include "support/HeadlessXorg.h"
#include "support/LogCapture.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"
#include "support/XTestWindow.h"
#include "video/Capturer.h"

namespace tavelo {
namespace {

using namespace std::chrono_literals;

using platform::CaptureError;
using platform::PixelBufferPtr;
using tavelo::testing::HeadlessXorg;
using tavelo::testing::XTestWindow;

using testing::bt709;
using testing::FrameLog;
using testing::sampleAt;
using testing::Yuv;

// A virtual monitor (2340x1080 at x 1920) filled by an X client's window, as
// the capture contract sees it.
class X11CaptureHarness {
 public:
  static constexpr bool kListsOnlyTheMonitor = false;  // the screen's own is listed too
  static constexpr const char* kServiceName = "server X";
  static constexpr const char* kEndedText = "Monitor tidak lagi tersedia";

  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }

  void setUp() {
    TAVELO_REQUIRE_XORG(*xorg_);
    warpPointer(xorg_->display(), 1900, 1060);  // out of the way, on the first screen
    displays_ = std::make_shared<platform::linux::X11Displays>(xorg_->display());
    monitor_ = std::make_unique<VirtualScreen>(displays_, testing::mainPlayedByTest(sim_));
    ASSERT_TRUE(monitor_->create(VirtualScreen::kDefaultAspect));
    ASSERT_TRUE(monitor_->apply(monitor_->presets()[2]));
    id_ = monitor_->display->displayID();
    capture_ = std::make_shared<platform::linux::X11ScreenCapture>(xorg_->display());
    window_ = std::make_unique<XTestWindow>(xorg_->display(), 1920, 0, 2340, 1080, 0x000000);
    ASSERT_TRUE(window_->ok()) << window_->error();
  }
  void tearDown() {
    window_.reset();
    monitor_.reset();
  }
  std::shared_ptr<platform::ScreenCapture> capture() { return capture_; }
  uint32_t displayID() const { return id_; }
  platform::Rect listing() const { return {1920, 0, 2340, 1080}; }
  // The window's colour, and the pointer moved over the monitor (away from
  // the middle): our cursor drawn in is part of the picture here.
  void change(int step) {
    window_->fill(kColours[step % 3]);
    warpPointer(xorg_->display(), 1920 + 200 + 100 * (step % 3), 150);
  }
  bool shows(const platform::PixelBuffer& p, int step) const {
    return testing::showsColour(p, 1170, 540, kColours[step % 3], 3);
  }
  void endMonitor() { monitor_->display.reset(); }

  static void warpPointer(const std::string& display, int x, int y) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, s->root, 0, 0, 0, 0, static_cast<int16_t>(x),
                     static_cast<int16_t>(y));
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));  // round trip
    xcb_disconnect(c);
  }

 private:
  static constexpr uint32_t kColours[] = {0x3080c0, 0x20c040, 0xc04020};
  static std::unique_ptr<HeadlessXorg> xorg_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<platform::linux::X11Displays> displays_;
  std::unique_ptr<VirtualScreen> monitor_;
  uint32_t id_ = 0;
  std::shared_ptr<platform::linux::X11ScreenCapture> capture_;
  std::unique_ptr<XTestWindow> window_;
};
std::unique_ptr<HeadlessXorg> X11CaptureHarness::xorg_;

}  // namespace
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(X11, CaptureContract, X11CaptureHarness);
}  // namespace testing
namespace {

// What only X11 shows: the screen's own monitor and RandR's monitors without
// an output, a scaled region, rows converted one change after another, the
// cursor drawn in by us, a monitor changing mode under a running stream.
class CaptureX11Test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }

  void SetUp() override {
    TAVELO_REQUIRE_XORG(*xorg_);
    screen_ = std::make_shared<platform::linux::X11ScreenCapture>(xorg_->display());
    queue_ = AsioQueue::create("tavelo.capture");
    capturer_ = Capturer::create(screen_, queue_);
    capturer_->onFrame = [this](const platform::CapturedFrame& frame) {
      std::lock_guard lock(log_.mutex);
      if (!queue_->isCurrent()) log_.offQueue = true;
      if (std::this_thread::get_id() == log_.testThread) log_.onTestThread = true;
      log_.frames.push_back(frame.picture);
      log_.damage.push_back(frame.damage);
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
  }

  std::vector<platform::CaptureDisplay> displays() {
    std::promise<std::vector<platform::CaptureDisplay>> done;
    screen_->getShareableContent([&](auto content, auto) {
      done.set_value(content ? content->displays : std::vector<platform::CaptureDisplay>{});
    });
    return done.get_future().get();
  }
  uint32_t primaryID() {
    for (const auto& d : displays()) {
      if (d.x == 0 && d.y == 0) return d.displayID;
    }
    return 0;
  }
  std::optional<CaptureError> startCapture(uint32_t id, int w, int h, int fps) {
    std::promise<std::optional<CaptureError>> done;
    capturer_->start(id, w, h, fps, [&](std::optional<CaptureError> e) { done.set_value(e); });
    return done.get_future().get();
  }
  void stopCapture() {
    std::promise<void> done;
    capturer_->stop([&] { done.set_value(); });
    done.get_future().get();
  }
  void warpPointer(int x, int y) { X11CaptureHarness::warpPointer(xorg_->display(), x, y); }

  static std::unique_ptr<HeadlessXorg> xorg_;
  std::shared_ptr<platform::linux::X11ScreenCapture> screen_;
  std::shared_ptr<AsioQueue> queue_;
  std::shared_ptr<Capturer> capturer_;
  FrameLog log_;
};
std::unique_ptr<HeadlessXorg> CaptureX11Test::xorg_;

TEST_F(CaptureX11Test, ListsTheScreensMonitor) {
  auto all = displays();
  ASSERT_FALSE(all.empty());
  EXPECT_NE(primaryID(), 0u);
  EXPECT_EQ(all.front().width, 1920);
  EXPECT_EQ(all.front().height, 1080);
}

TEST_F(CaptureX11Test, MonitorWithoutAnOutputIsListedUnderItsNameAtom) {
  // What the virtual-monitor fallback makes where no output is free.
  ASSERT_EQ(
      xorg_->run({"xrandr", "--setmonitor", "TaveloCaptureTest", "640/100x480/80+100+50", "none"}),
      0);
  xcb_connection_t* c = xcb_connect(xorg_->display().c_str(), nullptr);
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, 17, "TaveloCaptureTest"), nullptr);
  ASSERT_TRUE(atom);
  uint32_t id = 0x80000000u | atom->atom;
  free(atom);
  xcb_disconnect(c);
  bool found = false;
  for (const auto& d : displays()) {
    if (d.displayID != id) continue;
    found = true;
    EXPECT_EQ(d.x, 100);
    EXPECT_EQ(d.y, 50);
    EXPECT_EQ(d.width, 640);
    EXPECT_EQ(d.height, 480);
  }
  EXPECT_TRUE(found);
  xorg_->run({"xrandr", "--delmonitor", "TaveloCaptureTest"});
}

TEST_F(CaptureX11Test, ScaledRegionShowsAnXClientsColourOnTheCaptureQueue) {
  warpPointer(1900, 1060);  // out of the way of the window
  XTestWindow window(xorg_->display(), 200, 100, 800, 600, 0x3080c0);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_FALSE(startCapture(primaryID(), 960, 540, 30).has_value());
  ASSERT_NE(capturer_->stream(), nullptr);

  const Yuv blue = bt709(0x3080c0), green = bt709(0x20c040);
  auto near = [](Yuv got, Yuv want) {
    return std::abs(got.y - want.y) <= 3 && std::abs(got.cb - want.cb) <= 3 &&
           std::abs(got.cr - want.cr) <= 3;
  };
  // Window centre (600, 400) lands at (300, 200) in the half-size stream.
  auto frame = log_.waitFor(
      0, [&](const platform::PixelBuffer& p) { return near(sampleAt(p, 300, 200), blue); });
  ASSERT_TRUE(frame) << "the window's colour never showed";
  EXPECT_EQ(frame->width(), 960);
  EXPECT_EQ(frame->height(), 540);
  EXPECT_FALSE(near(sampleAt(*frame, 50, 400), blue)) << "outside the window";

  // A change drawn later arrives as a new frame.
  size_t before = log_.count();
  window.fillRect(0, 0, 400, 300, 0x20c040);
  auto changed = log_.waitFor(before, [&](const platform::PixelBuffer& p) {
    return near(sampleAt(p, 150, 100), green) && near(sampleAt(p, 400, 300), blue);
  });
  ASSERT_TRUE(changed);
  std::lock_guard lock(log_.mutex);
  EXPECT_FALSE(log_.offQueue) << "frames arrive on the capture queue";
  EXPECT_FALSE(log_.onTestThread);
}

TEST_F(CaptureX11Test, SmallChangesOneAfterAnotherAllShow) {
  // Each frame reads and converts only the rows that changed, into pictures
  // that return to the pool: only the newest frame is held here, as the
  // encoder would, and every picture must still end up with every change.
  std::mutex mutex;
  std::condition_variable arrived;
  PixelBufferPtr latest;
  capturer_->onFrame = [&](const platform::CapturedFrame& frame) {
    std::lock_guard lock(mutex);
    latest = frame.picture;
    arrived.notify_all();
  };
  auto waitFor = [&](const std::function<bool(const platform::PixelBuffer&)>& good) {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, testing::kPatience, [&] { return latest && good(*latest); });
  };
  warpPointer(1900, 1060);
  XTestWindow window(xorg_->display(), 0, 0, 1920, 1080, 0x404040);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_FALSE(startCapture(primaryID(), 1920, 1080, 60).has_value());
  auto showing = [](uint32_t rgb, int x, int y) {
    Yuv want = bt709(rgb);
    return [=](const platform::PixelBuffer& p) {
      Yuv got = sampleAt(p, x, y);
      return std::abs(got.y - want.y) <= 3 && std::abs(got.cb - want.cb) <= 3 &&
             std::abs(got.cr - want.cr) <= 3;
    };
  };
  ASSERT_TRUE(waitFor(showing(0x404040, 960, 540)));
  const uint32_t colours[] = {0xc02020, 0x20c020, 0x2020c0, 0xc0c020, 0x20c0c0, 0xc020c0};
  auto allShow = [&](int upTo) {
    return [=](const platform::PixelBuffer& p) {
      for (int i = 0; i <= upTo; ++i) {
        if (!showing(colours[i], 200 + 250 * i, 111 + 150 * i)(p)) return false;
        if (!showing(0x404040, 200 + 250 * i, 140 + 150 * i)(p)) return false;
      }
      return true;
    };
  };
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    window.fillRect(100 + 250 * i, 101 + 150 * i, 200, 21, colours[i]);
    // Two more frames from other changes, so that the pool's pictures take
    // turns.
    window.fillRect(1800, 1000, 10, 10, 0x404041 + i);
    window.fillRect(1800, 1000, 10, 10, 0x404040);
    EXPECT_TRUE(waitFor(allShow(i))) << "this change and every earlier one";
  }
  stopCapture();  // no frame may reach the handler once its state is gone
  queue_->sync([] {});
}

// A small drawing damages a band of rows about it, not the whole picture,
// and still covers every pixel it changed, as the pointer's move does: at the monitor's own size
// and scaled up or down, where a changed pixel spreads to its neighbours.
TEST_F(CaptureX11Test, ASmallChangesDamageIsItsRowsAndCoversWhatChanged) {
  struct Case {
    int width, height;
  };
  for (const Case c : {Case{1920, 1080}, Case{2340, 1080}, Case{960, 540}}) {
    SCOPED_TRACE(c.width);
    warpPointer(1900, 1060);
    XTestWindow window(xorg_->display(), 0, 0, 1920, 1080, 0x404040);
    ASSERT_TRUE(window.ok()) << window.error();
    const size_t begin = log_.count();
    ASSERT_FALSE(startCapture(primaryID(), c.width, c.height, 60).has_value());
    const int x = 301 * c.width / 1920, y = 511 * c.height / 1080;
    ASSERT_TRUE(log_.waitFor(begin, [&](const platform::PixelBuffer& p) {
      return testing::showsColour(p, x, y, 0x404040, 3);
    })) << "the grey window";
    const size_t before = log_.count();
    window.fillRect(297, 507, 9, 9, 0xe0e020);
    ASSERT_TRUE(log_.waitFor(before, [&](const platform::PixelBuffer& p) {
      return testing::showsColour(p, x, y, 0xe0e020, 6);
    })) << "the small square";
    // The pointer moving over a still screen: only its old and new rows.
    const size_t moved = log_.count();
    warpPointer(600, 300);
    // Some light pixel of the arrow (halved, its white lines turn grey) just
    // below and right of its tip; the window is darker.
    ASSERT_TRUE(log_.waitFor(moved, [&](const platform::PixelBuffer& p) {
      const int px = 600 * c.width / 1920, py = 300 * c.height / 1080;
      for (int y = py; y < py + 12; ++y) {
        for (int x = px; x < px + 12; ++x) {
          if (p.yPlane()[y * p.yStride() + x] > 100) return true;
        }
      }
      return false;
    })) << "the pointer at its new place";
    EXPECT_EQ(testing::damageMisses(log_, begin + 1), "");
    {
      std::lock_guard lock(log_.mutex);
      // The frame that brought the square: later ones may only be the pointer.
      size_t square = before;
      while (square < log_.frames.size() &&
             !testing::showsColour(*log_.frames[square], x, y, 0xe0e020, 6)) {
        ++square;
      }
      ASSERT_LT(square, log_.frames.size());
      int rows = 0;
      for (const auto& r : log_.damage[square]) rows += r.height;
      EXPECT_GT(rows, 0);
      EXPECT_LT(rows, c.height / 4) << "a band about the square, not the picture";
    }
    stopCapture();
    queue_->sync([] {});
  }
}

TEST_F(CaptureX11Test, CursorIsDrawnIn) {
  XTestWindow window(xorg_->display(), 0, 0, 400, 400, 0xffffff);
  ASSERT_TRUE(window.ok()) << window.error();
  warpPointer(1900, 1060);
  ASSERT_FALSE(startCapture(primaryID(), 1920, 1080, 60).has_value());
  const Yuv white = bt709(0xffffff);
  auto plain = [&](const platform::PixelBuffer& p, int x, int y) {
    int differing = 0;
    for (int dy = -6; dy <= 6; ++dy) {
      for (int dx = -6; dx <= 6; ++dx) {
        if (std::abs(sampleAt(p, x + dx, y + dy).y - white.y) > 20) ++differing;
      }
    }
    return differing == 0;
  };
  ASSERT_TRUE(log_.waitFor(0, [&](const auto& p) { return plain(p, 200, 200); }));
  size_t before = log_.count();
  warpPointer(200, 200);
  auto withCursor = log_.waitFor(before, [&](const auto& p) { return !plain(p, 200, 200); });
  EXPECT_TRUE(withCursor) << "the pointer over the window shows in the picture";
  before = log_.count();
  warpPointer(1900, 1060);
  EXPECT_TRUE(log_.waitFor(before, [&](const auto& p) { return plain(p, 200, 200); }))
      << "and leaves with it";
}

TEST_F(CaptureX11Test, FollowsTheMonitorsModeAndReportsItsRemoval) {
  auto displays = std::make_shared<platform::linux::X11Displays>(xorg_->display());
  auto sim = SimScheduler::create();
  VirtualScreen monitor(displays, testing::mainPlayedByTest(sim));
  ASSERT_TRUE(monitor.create(VirtualScreen::kDefaultAspect));
  auto presets = monitor.presets();
  ASSERT_TRUE(monitor.apply(presets[2]));
  uint32_t id = monitor.display->displayID();
  XTestWindow window(xorg_->display(), 1920, 0, 3000, 1400, 0x2080f0);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_FALSE(startCapture(id, 1170, 540, 60).has_value());
  auto showing = [](uint32_t rgb) {
    Yuv want = bt709(rgb);
    return [want](const platform::PixelBuffer& p) {
      Yuv got = sampleAt(p, 585, 270);
      return std::abs(got.y - want.y) <= 3 && std::abs(got.cb - want.cb) <= 3 &&
             std::abs(got.cr - want.cr) <= 3;
    };
  };
  ASSERT_TRUE(log_.waitFor(0, showing(0x2080f0)));

  ASSERT_TRUE(monitor.apply(presets[0]));  // another mode: the screen changes size
  size_t before = log_.count();
  window.fill(0xf08020);
  auto after = log_.waitFor(before, showing(0xf08020));
  ASSERT_TRUE(after) << "capture goes on at the new mode";
  EXPECT_EQ(after->width(), 1170) << "still at the stream size";
  EXPECT_NE(capturer_->stream(), nullptr);

  testing::LogCapture log;
  monitor.display.reset();  // the monitor goes away
  {
    std::unique_lock lock(log_.mutex);
    ASSERT_TRUE(
        log_.arrived.wait_for(lock, testing::kPatience, [&] { return !log_.stops.empty(); }));
  }
  EXPECT_TRUE(log.contains("Tavelo: tangkapan berhenti: Monitor tidak lagi tersedia"));
  EXPECT_EQ(capturer_->stream(), nullptr);
}

}  // namespace
}  // namespace tavelo
