#pragma once
// What the application relies on from any backend's capture, checked the
// same way on every real compositor (X11, Mutter, sway) through the Capturer
// as the application runs it: the monitor is listed at its pixel size; an
// unlisted display is refused with code 1; a change on the monitor arrives
// as a frame at the stream size showing it, on the capture queue, its damage
// covering every pixel that changed (the first frame of a start all of
// them); a still
// screen sends nothing; stop ends the frames and a start after it gets the
// picture that is there; the stream's end with its monitor (or compositor)
// is reported once and lets the stream go.
//
// A backend instantiates the suite with a harness of its own, in this
// namespace (the macro names the suite unqualified):
//   namespace tavelo::testing {
//   INSTANTIATE_TYPED_TEST_SUITE_P(X11, CaptureContract, X11CaptureHarness);
//   }
// A backend's own cases may use the same fixture (derive from
// CaptureContract<Harness>). The harness, run on the test's thread:
//   static void SetUpTestSuite(), TearDownTestSuite()  a compositor kept for the suite, if any
//   void setUp(), tearDown()  per test: compositor (if per test) and a monitor; may ASSERT
//   std::shared_ptr<platform::ScreenCapture> capture()
//   uint32_t displayID()             the monitor to capture
//   platform::Rect listing()         where it must be listed, in pixels
//   static constexpr bool kListsOnlyTheMonitor   no other display is listed
//   void change(int step)            a visible change (steps 0, 1, 2, ...) drawn by a
//                                    client of the compositor's kind; may ASSERT
//   bool shows(const PixelBuffer&, int step)  a frame at kStreamWidth x kStreamHeight
//                                    shows that change
//   void endMonitor()                makes the running stream end by itself; may ASSERT
//   static constexpr const char* kServiceName, kEndedText  the error texts
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "CaptureFrames.h"
#include "base/AsioQueue.h"
#include "platform/Displays.h"
#include "support/LogCapture.h"
#include "support/Patience.h"
#include "video/Capturer.h"

namespace tavelo::testing {

// The phone's stream size.
inline constexpr int kStreamWidth = 2340;
inline constexpr int kStreamHeight = 1080;

template <typename Harness>
class CaptureContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Harness::SetUpTestSuite(); }
  static void TearDownTestSuite() { Harness::TearDownTestSuite(); }

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(harness_.setUp());
    queue_ = AsioQueue::create("tavelo.capture");
    capturer_ = Capturer::create(harness_.capture(), queue_);
    capturer_->onFrame = [this](const platform::CapturedFrame& frame) {
      std::lock_guard lock(log_.mutex);
      if (!queue_->isCurrent()) log_.offQueue = true;
      if (std::this_thread::get_id() == log_.testThread) log_.onTestThread = true;
      log_.frames.push_back(frame.picture);
      log_.damage.push_back(frame.damage);
      log_.arrived.notify_all();
    };
    capturer_->onStopped = [this](const platform::CaptureError& e) {
      std::lock_guard lock(log_.mutex);
      log_.stops.push_back(e);
      log_.arrived.notify_all();
    };
  }
  void TearDown() override {
    if (capturer_) stopCapture();
    capturer_.reset();
    // Frames posted before the stop still run on the capture queue, into
    // this fixture's log: let them run before the fixture goes.
    if (queue_) queue_->sync([] {});
    harness_.tearDown();
  }

  std::optional<platform::CaptureError> startCapture(uint32_t id, int width = kStreamWidth,
                                                     int height = kStreamHeight) {
    std::promise<std::optional<platform::CaptureError>> done;
    capturer_->start(id, width, height, 60,
                     [&](std::optional<platform::CaptureError> e) { done.set_value(e); });
    return done.get_future().get();
  }
  std::optional<platform::CaptureError> startCapture() {
    return startCapture(harness_.displayID());
  }
  void stopCapture() {
    std::promise<void> done;
    capturer_->stop([&] { done.set_value(); });
    done.get_future().get();
  }
  std::function<bool(const platform::PixelBuffer&)> showing(int step) {
    return [this, step](const platform::PixelBuffer& p) { return harness_.shows(p, step); };
  }
  // How long a change takes to reach the capture here and now (while
  // capturing): spans watched for the absence of frames are several times
  // that, so that a frame only late on a busy machine is not taken for one
  // sent without a change.
  std::chrono::steady_clock::duration lagOfAChange(int step) {
    const auto changed = std::chrono::steady_clock::now();
    const size_t before = log_.count();
    harness_.change(step);
    EXPECT_TRUE(log_.waitFor(before, showing(step))) << "the frame of change " << step;
    return std::chrono::steady_clock::now() - changed;
  }

  Harness harness_;
  std::shared_ptr<AsioQueue> queue_;
  std::shared_ptr<Capturer> capturer_;
  FrameLog log_;
};

TYPED_TEST_SUITE_P(CaptureContract);

TYPED_TEST_P(CaptureContract, ListsTheMonitorAtItsPixelSize) {
  std::promise<std::vector<platform::CaptureDisplay>> done;
  this->harness_.capture()->getShareableContent([&](auto content, auto) {
    done.set_value(content ? content->displays : std::vector<platform::CaptureDisplay>{});
  });
  auto listed = done.get_future().get();
  const platform::Rect want = this->harness_.listing();
  int found = 0;
  for (const auto& d : listed) {
    if (d.displayID != this->harness_.displayID()) continue;
    ++found;
    EXPECT_EQ(d.x, want.x);
    EXPECT_EQ(d.y, want.y);
    EXPECT_EQ(d.width, want.width);
    EXPECT_EQ(d.height, want.height);
  }
  EXPECT_EQ(found, 1) << "the monitor's id is a capture display id, listed once";
  if (TypeParam::kListsOnlyTheMonitor) {
    EXPECT_EQ(listed.size(), 1u) << "not the desktop's own";
  }
}

TYPED_TEST_P(CaptureContract, AnUnlistedDisplayIsRefusedWithCodeOne) {
  auto error = this->startCapture(0x7fff0000u);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, "Tavelo");
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->localizedDescription,
            std::string("Monitor virtual belum terlihat oleh ") + TypeParam::kServiceName);
  EXPECT_EQ(this->capturer_->stream(), nullptr);
}

TYPED_TEST_P(CaptureContract, EachChangeArrivesAsAFrameAtTheStreamSizeShowingIt) {
  ASSERT_NO_FATAL_FAILURE(this->harness_.change(0));
  ASSERT_FALSE(this->startCapture().has_value());
  ASSERT_NE(this->capturer_->stream(), nullptr);
  // What a stream starts with is the next case's; here only its size.
  auto first = this->log_.waitForAny(0);
  ASSERT_TRUE(first) << "no first frame";
  EXPECT_EQ(first->width(), kStreamWidth);
  EXPECT_EQ(first->height(), kStreamHeight);
  for (int step : {1, 2}) {
    SCOPED_TRACE(step);
    const size_t before = this->log_.count();
    ASSERT_NO_FATAL_FAILURE(this->harness_.change(step));
    auto changed = this->log_.waitFor(before, this->showing(step));
    ASSERT_TRUE(changed) << "no frame showing the change";
    EXPECT_EQ(changed->width(), kStreamWidth);
    EXPECT_EQ(changed->height(), kStreamHeight);
  }
  std::lock_guard lock(this->log_.mutex);
  EXPECT_FALSE(this->log_.offQueue) << "frames arrive on the capture queue";
  EXPECT_FALSE(this->log_.onTestThread);
}

TYPED_TEST_P(CaptureContract, EachFramesDamageCoversWhatChangedAndTheFirstIsWhole) {
  for (int start : {0, 1}) {
    SCOPED_TRACE(start);
    ASSERT_NO_FATAL_FAILURE(this->harness_.change(0));
    const size_t begin = this->log_.count();
    ASSERT_FALSE(this->startCapture().has_value());
    ASSERT_TRUE(this->log_.waitForAny(begin)) << "the first frame";
    {
      std::lock_guard lock(this->log_.mutex);
      EXPECT_EQ(this->log_.damage[begin], platform::wholePicture(kStreamWidth, kStreamHeight))
          << "the first frame of a start shows everything afresh";
    }
    for (int step : {1, 2}) {
      const size_t before = this->log_.count();
      ASSERT_NO_FATAL_FAILURE(this->harness_.change(step));
      ASSERT_TRUE(this->log_.waitFor(before, this->showing(step))) << "the frame of " << step;
    }
    // Every frame of this start against the one before it, the frames the
    // pointer's moves brought included.
    EXPECT_EQ(damageMisses(this->log_, begin + 1), "");
    this->stopCapture();
    this->queue_->sync([] {});
  }
}

TYPED_TEST_P(CaptureContract, AStillScreenSendsNoFrameAndAChangeBringsOne) {
  ASSERT_NO_FATAL_FAILURE(this->harness_.change(0));
  ASSERT_FALSE(this->startCapture().has_value());
  ASSERT_TRUE(this->log_.waitForAny(0)) << "the first frame";
  const auto lag = this->lagOfAChange(1);
  const auto quiet =
      std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(300), 3 * lag);
  // Let anything still settling arrive: no frame for a quiet span (bounded).
  size_t settled = this->log_.count();
  ASSERT_TRUE(eventually([&] {
    settled = this->log_.count();
    std::this_thread::sleep_for(quiet);
    return this->log_.count() == settled;
  })) << "the picture never came to rest";
  std::this_thread::sleep_for(
      std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(700), 3 * lag));
  EXPECT_EQ(this->log_.count(), settled) << "nothing changed, nothing sent";
  ASSERT_NO_FATAL_FAILURE(this->harness_.change(2));
  EXPECT_TRUE(this->log_.waitFor(settled, this->showing(2))) << "and a change brings frames back";
}

TYPED_TEST_P(CaptureContract, StopEndsTheFramesAndAStartAfterGetsThePictureThatIsThere) {
  ASSERT_NO_FATAL_FAILURE(this->harness_.change(0));
  ASSERT_FALSE(this->startCapture().has_value());
  ASSERT_TRUE(this->log_.waitForAny(0)) << "the first frame";
  const auto lag = this->lagOfAChange(1);
  this->stopCapture();
  EXPECT_EQ(this->capturer_->stream(), nullptr);
  this->queue_->sync([] {});  // whatever was already posted has run
  const size_t after = this->log_.count();
  ASSERT_NO_FATAL_FAILURE(this->harness_.change(2));
  std::this_thread::sleep_for(
      std::max<std::chrono::steady_clock::duration>(std::chrono::milliseconds(200), 3 * lag));
  EXPECT_EQ(this->log_.count(), after) << "no frame once stopped";
  // Drawn while stopped and still since: a new stream of a still screen
  // still gets its picture.
  ASSERT_FALSE(this->startCapture().has_value());
  EXPECT_TRUE(this->log_.waitFor(after, this->showing(2))) << "the restarted stream's picture";
}

TYPED_TEST_P(CaptureContract, TheMonitorsEndStopsTheStreamOnceAndLetsItGo) {
  ASSERT_NO_FATAL_FAILURE(this->harness_.change(0));
  ASSERT_FALSE(this->startCapture().has_value());
  ASSERT_TRUE(this->log_.waitForAny(0)) << "the first frame";
  std::weak_ptr<platform::CaptureStream> stream = this->capturer_->stream();
  ASSERT_FALSE(stream.expired());
  LogCapture log;
  ASSERT_NO_FATAL_FAILURE(this->harness_.endMonitor());
  ASSERT_TRUE(this->log_.waitForStop()) << "the stop report of the stream whose monitor ended";
  {
    std::lock_guard lock(this->log_.mutex);
    ASSERT_EQ(this->log_.stops.size(), 1u);
    EXPECT_EQ(this->log_.stops[0].localizedDescription, TypeParam::kEndedText);
  }
  EXPECT_TRUE(log.contains(std::string("Tavelo: tangkapan berhenti: ") + TypeParam::kEndedText));
  EXPECT_FALSE(this->capturer_->stream()) << "the stream that ended is forgotten";
  EXPECT_TRUE(eventually([&] { return stream.expired(); }))
      << "the ended stream, released by everyone, is destroyed";
}

REGISTER_TYPED_TEST_SUITE_P(CaptureContract, ListsTheMonitorAtItsPixelSize,
                            AnUnlistedDisplayIsRefusedWithCodeOne,
                            EachChangeArrivesAsAFrameAtTheStreamSizeShowingIt,
                            EachFramesDamageCoversWhatChangedAndTheFirstIsWhole,
                            AStillScreenSendsNoFrameAndAChangeBringsOne,
                            StopEndsTheFramesAndAStartAfterGetsThePictureThatIsThere,
                            TheMonitorsEndStopsTheStreamOnceAndLetsItGo);

}  // namespace tavelo::testing
