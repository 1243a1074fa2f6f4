// The capturer's start, stop, sample screening and stop report, on the
// simulated screen capture in simulated time.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/sim/CaptureSim.h"
#include "support/LogCapture.h"
#include "video/Capturer.h"

namespace tavelo {
namespace {

using platform::CaptureError;
using platform::MediaTime;
using platform::sim::SimCaptureStream;
using platform::sim::SimScreenCapture;

// Runs a Capturer against a simulated screen capture and records what comes out of it. The screen
// answers through one simulated queue and the capturer delivers frames on another, so queued work
// waits until a test calls runDue. A test starts a display with the start helper, acts on the
// stream returned by lastStream, runs the simulation and then reads the frames and stops lists
// that the two callbacks fill. The members are initialised in declaration order and build on each
// other, so the scheduler must stay ahead of the queues, and the screen and capture queue ahead of
// the capturer.
struct CapturerFixture : ::testing::Test {
  std::shared_ptr<SimScheduler> sim = SimScheduler::create(100.0);
  std::shared_ptr<SimQueue> tasks = sim->makeQueue("platform tasks");
  std::shared_ptr<SimQueue> captureQueue = sim->makeQueue("tavelo.capture");
  std::shared_ptr<SimScreenCapture> screen = std::make_shared<SimScreenCapture>(tasks);
  std::shared_ptr<Capturer> capturer = Capturer::create(screen, captureQueue);
  std::shared_ptr<platform::PixelBufferPool> pool = platform::PixelBufferPool::create(32, 16);

  // Holds what one onFrame call received, plus whether the capture queue was current during that
  // call, which cannot be found out afterwards.
  struct Frame {
    platform::PixelBufferPtr buffer;
    MediaTime time;
    platform::Damage damage;
    bool onCaptureQueue;
  };
  std::vector<Frame> frames;
  std::vector<CaptureError> stops;

  void SetUp() override {
    // Display 42 sits to the right of display 7: it begins at x 1920, where the 1920 wide first
    // display ends. Tests that need an unlisted display must avoid both ids.
    screen->setDisplays({{7, 0, 0, 1920, 1080}, {42, 1920, 0, 2340, 1080}});
    capturer->onFrame = [this](const platform::CapturedFrame& f) {
      frames.push_back({f.picture, f.stamp, f.damage, captureQueue->isCurrent()});
    };
    capturer->onStopped = [this](const CaptureError& e) { stops.push_back(e); };
  }

  // Starts and runs the simulation until the start completes.
  std::optional<CaptureError> start(uint32_t id, int64_t w = 2340, int64_t h = 1080,
                                    int64_t fps = 60) {
    bool done = false;
    std::optional<CaptureError> result;
    // The callback writes to locals of this helper, so the start has to complete before the helper
    // returns. The runDue below sees to that, and the check on done after it catches a start that
    // never answered.
    capturer->start(id, w, h, fps, [&](std::optional<CaptureError> e) {
      done = true;
      result = std::move(e);
    });
    // Checked before the simulation runs, because a callback made directly from start would
    // already have set done here.
    EXPECT_FALSE(done) << "start completes asynchronously, not on the caller's stack";
    sim->runDue();
    EXPECT_TRUE(done);
    return result;
  }
  // The newest stream, or null when none was made; back() on an empty list would be undefined.
  std::shared_ptr<SimCaptureStream> lastStream() {
    auto all = screen->streams();
    return all.empty() ? nullptr : all.back();
  }
};

TEST_F(CapturerFixture, StartsTheListedDisplayWithTheStreamConfiguration) {
  // The optional carries the error, so an empty one means the start succeeded.
  ASSERT_FALSE(start(42, 2340, 1080, 60).has_value());
  auto stream = lastStream();
  ASSERT_TRUE(stream);
  EXPECT_EQ(capturer->stream(), stream);
  EXPECT_TRUE(stream->running());
  EXPECT_EQ(stream->display().displayID, 42u);
  EXPECT_EQ(stream->display().x, 1920);
  const auto& c = stream->configuration();
  EXPECT_EQ(c.width, 2340);
  EXPECT_EQ(c.height, 1080);
  // 60 frames per second gives a shortest interval of 1/60 second.
  EXPECT_EQ(platform::compare(c.minimumFrameInterval, MediaTime::make(1, 60)), 0);
  EXPECT_EQ(c.queueDepth, 5);
  EXPECT_TRUE(c.showsCursor);
}

TEST_F(CapturerFixture, UnlistedDisplayFailsWithCodeOne) {
  // 99 is neither of the two ids set in SetUp, so the listing succeeds and the lookup in it fails.
  auto error = start(99);
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->domain, "Tavelo");
  EXPECT_EQ(error->code, 1);
  EXPECT_EQ(error->localizedDescription, "Monitor virtual belum terlihat oleh ScreenCaptureKit");
  EXPECT_EQ(capturer->stream(), nullptr);
  // The display is looked up before any stream is made, so a failed lookup leaves nothing to tear
  // down.
  EXPECT_TRUE(screen->streams().empty());
}

TEST_F(CapturerFixture, PlatformFailuresArePassedOnAndNothingIsStored) {
  // The values need only come back unchanged; they differ from the capturer's own domain and code,
  // so the two kinds of error cannot be confused.
  const CaptureError refused{"com.apple.ScreenCaptureKit.SCStreamErrorDomain", -3801,
                             "The user declined TCCs for application, window, display capture"};
  struct Case {
    const char* name;
    // Points to the simulator's setter for one step of the start. Passing an error makes that step
    // fail, and passing nullopt lets it succeed again.
    void (SimScreenCapture::*fail)(std::optional<CaptureError>);
  };
  const Case cases[] = {
      {"listing", &SimScreenCapture::failListing},
      {"adding the output", &SimScreenCapture::failAddOutput},
      {"starting", &SimScreenCapture::failStart},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ((*screen).*c.fail)(refused);
    // The same capturer serves every case, so each one also shows that the failure before it left
    // the capturer able to start again.
    auto error = start(42);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->domain, refused.domain);
    EXPECT_EQ(error->code, refused.code);
    EXPECT_EQ(error->localizedDescription, refused.localizedDescription);
    EXPECT_EQ(capturer->stream(), nullptr);
    ((*screen).*c.fail)(std::nullopt);
  }
  EXPECT_FALSE(start(42).has_value()) << "a later start works";
}

TEST_F(CapturerFixture, StartStopsTheRunningStreamFirst) {
  ASSERT_FALSE(start(42).has_value());
  auto first = lastStream();
  // Nothing stops the first stream here; the second start has to do so itself. Size and rate
  // differ too, as they would on a change of display.
  ASSERT_FALSE(start(7, 1280, 720, 30).has_value());
  auto second = lastStream();
  ASSERT_NE(first, second);
  // Exactly one stop: a second request for the same stream would show up in this count.
  EXPECT_EQ(first->stopCalls(), 1);
  EXPECT_FALSE(first->running());
  EXPECT_TRUE(second->running());
  EXPECT_EQ(capturer->stream(), second);
  EXPECT_EQ(second->display().displayID, 7u);
}

TEST_F(CapturerFixture, StopEndsTheStreamAndIgnoresItsFailure) {
  ASSERT_FALSE(start(42).has_value());
  auto stream = lastStream();
  // The stop callback takes no argument, so the caller cannot learn of this failure. The empty log
  // at the end shows that it is not written there either.
  screen->failStop(CaptureError{"SCK", -3808, "stop failed"});
  testing::LogCapture log;
  bool stopped = false;
  capturer->stop([&] { stopped = true; });
  // Read before runDue, while the platform's stop is still outstanding, so a stopping stream is no
  // longer offered as the current one.
  EXPECT_EQ(capturer->stream(), nullptr) << "cleared before the platform is asked";
  sim->runDue();
  EXPECT_TRUE(stopped);
  EXPECT_EQ(stream->stopCalls(), 1);
  EXPECT_TRUE(log.messages().empty());
}

TEST_F(CapturerFixture, StopWhenIdleDoesNothing) {
  bool stopped = false;
  capturer->stop([&] { stopped = true; });
  // No runDue comes first: with no stream there is nothing to wait for, so the callback runs
  // inside the call, unlike the one given to start.
  EXPECT_TRUE(stopped);
  EXPECT_EQ(sim->pendingCount(), 0u);
}

TEST_F(CapturerFixture, OnlyFramesWithAPictureReachOnFrame) {
  ASSERT_FALSE(start(42).has_value());
  auto stream = lastStream();
  auto picture = pool->acquire();
  struct Case {
    const char* name;
    platform::CapturedFrame frame;
    bool passes;
  };
  // The two rows differ in the picture alone, stamp and damage being equal, so the picture is what
  // decides.
  const std::vector<Case> cases = {
      {"a picture", {picture, MediaTime::make(5, 1), {{2, 4, 6, 8}}}, true},
      {"no picture", {nullptr, MediaTime::make(5, 1), {{2, 4, 6, 8}}}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    frames.clear();
    stream->push(c.frame);
    EXPECT_TRUE(frames.empty()) << "delivery happens on the capture queue, later";
    sim->runDue();
    // An assertion rather than an expectation, since the lines below index the first frame.
    ASSERT_EQ(frames.size(), c.passes ? 1u : 0u);
    if (c.passes) {
      // Compares pointers: the handler gets the very buffer that was pushed, not a copy of its
      // pixels.
      EXPECT_EQ(frames[0].buffer, picture);
      EXPECT_EQ(platform::compare(frames[0].time, MediaTime::make(5, 1)), 0);
      EXPECT_EQ(frames[0].damage, (platform::Damage{{2, 4, 6, 8}})) << "passed on as it came";
      EXPECT_TRUE(frames[0].onCaptureQueue);
    }
  }
}

// The twin reports damage as a backend does: the whole picture for the
// first frame of every start, whatever the test painted; then what was
// painted, clipped to the picture; the whole picture when the test does not
// say where it painted.
TEST_F(CapturerFixture, TheSimsDamageIsWhatWasPaintedAndTheWholePictureAfterAStart) {
  // The size matches the fixture's 32 by 16 pool.
  const platform::Damage whole{{0, 0, 32, 16}};
  struct Case {
    const char* name;
    bool restart;
    // Nullopt means the test does not say where it painted and gives the whole picture; an empty
    // list means nothing was painted and gives no damage.
    std::optional<platform::Damage> painted;
    platform::Damage damage;
  };
  // The order matters, as rows without a restart continue the stream of the row before. In the
  // clipped row, a rectangle at 30, 10 of size 8 by 8 keeps 32 - 30 = 2 columns and 16 - 10 = 6
  // rows, while the one at x 40 lies beyond the picture and vanishes.
  const std::vector<Case> cases = {
      {"first frame of a start", true, platform::Damage{{4, 4, 2, 2}}, whole},
      {"a painted corner", false, platform::Damage{{4, 4, 2, 2}}, {{4, 4, 2, 2}}},
      {"painted partly outside",
       false,
       platform::Damage{{30, 10, 8, 8}, {40, 0, 4, 4}},
       {{30, 10, 2, 6}}},
      {"not said", false, std::nullopt, whole},
      {"nothing painted", false, platform::Damage{}, {}},
      {"first frame of the next start", true, platform::Damage{}, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.restart) {
      ASSERT_FALSE(start(42).has_value());
    }
    frames.clear();
    // Asked for anew in each round, because a restart replaces the stream.
    lastStream()->pushFrame(pool->acquire(), MediaTime::make(1, 1), c.painted);
    sim->runDue();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].damage, c.damage);
  }
}

TEST_F(CapturerFixture, SystemStopLogsClearsTheCurrentStreamAndReports) {
  ASSERT_FALSE(start(42).has_value());
  auto stream = lastStream();
  testing::LogCapture log;
  // The log, the cleared stream and the callback are checked without running the simulation, so
  // the report must take effect within this call.
  stream->reportStop(CaptureError{"SCK", -3815, "Display dilepas"});
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Tavelo: tangkapan berhenti: Display dilepas"}));
  EXPECT_EQ(capturer->stream(), nullptr);
  ASSERT_EQ(stops.size(), 1u);
  EXPECT_EQ(stops[0].code, -3815);
}

TEST_F(CapturerFixture, StopReportOfAnOlderStreamLeavesTheCurrentOneAndIsNotReported) {
  ASSERT_FALSE(start(42).has_value());
  auto old = lastStream();
  ASSERT_FALSE(start(7).has_value());
  auto current = lastStream();
  testing::LogCapture log;
  // The second start already replaced this stream, so its report is late news: it is logged but
  // must not clear the stream that took its place.
  old->reportStop(CaptureError{"SCK", -3805, "lama"});
  EXPECT_TRUE(log.contains("Tavelo: tangkapan berhenti: lama"));
  // Reported, it would make the owner restart capture that runs fine.
  EXPECT_TRUE(stops.empty());
  EXPECT_EQ(capturer->stream(), current);
}

TEST_F(CapturerFixture, PlatformHoldsTheCapturerWeakly) {
  ASSERT_FALSE(start(42).has_value());
  // Keeps the platform's side alive after the capturer has gone, so that it can still send events.
  auto stream = lastStream();
  std::weak_ptr<Capturer> weak = capturer;
  // Drops the fixture's reference. If the stream or a callback held a strong one, the weak pointer
  // would not expire.
  capturer.reset();
  EXPECT_TRUE(weak.expired()) << "a running stream does not keep the capturer alive";
  // A frame and a stop report for a capturer that no longer exists must be dropped without
  // touching it; runDue then lets queued deliveries play out.
  stream->pushFrame(pool->acquire(), MediaTime::make(1, 1));
  stream->reportStop(CaptureError{"SCK", 1, "x"});
  sim->runDue();
  EXPECT_TRUE(frames.empty());
  EXPECT_TRUE(stops.empty());
}

}  // namespace
}  // namespace tavelo
