// The capture session on the simulated capture and compression, in virtual
// time: what it starts, stops and restarts for each change of what is wanted,
// including changes that arrive while a start is under way.
#include "control/CaptureSession.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/sim/CaptureSim.h"
#include "platform/sim/CompressSim.h"
#include "support/LogCapture.h"
#include "video/Capturer.h"

namespace tavelo {
namespace {

using platform::CaptureError;
using platform::sim::SimCaptureStream;
using Phase = CaptureSession::Phase;

// Must not be 0, which setDisplay takes as no monitor. The rig also offers kDisplay + 1 as a
// second monitor.
constexpr uint32_t kDisplay = 7;
// The tests count these log lines to learn how many starts succeeded or failed.
const char* const kRunning = "Tavelo: tangkapan berjalan";
// Ends with the message of the CaptureError handed to failStart, so the two texts must change
// together.
const char* const kFailed = "Tavelo: tangkapan gagal: tidak terlihat";

// One session on its own simulated capture and compression.
class Rig {
 public:
  // The members below have initializers, so they all exist before this body runs. The links
  // capture `this`, which is why a Rig can be neither copied nor moved.
  Rig() {
    capture->setDisplays({{kDisplay, 0, 0, 1920, 1080}, {kDisplay + 1, 1920, 0, 1920, 1080}});
    CaptureSession::Links links;
    links.hasClient = [this] { return client; };
    links.send = [this](EncodedFrame f) { sent.push_back(std::move(f)); };
    links.streamSizeChanged = [this](int64_t w, int64_t h) {
      sizes.push_back(std::to_string(w) + "x" + std::to_string(h));
    };
    session = CaptureSession::create(queue, capture, compressor, *scheduler, 60, 1'000'000,
                                     std::move(links));
    session->start();
  }
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  // Runs `fn` on the session's queue, then everything that is due.
  void act(const std::function<void(CaptureSession&)>& fn) {
    // runDue does not move the virtual clock: a start without a delay is complete when act
    // returns, one with a delay is still pending.
    session->post(fn);
    scheduler->runDue();
  }
  template <typename Fn>
  auto read(Fn fn) {
    // The session is read on its own queue, where act also changes it. The result is
    // default-constructed first and assigned inside sync, so `fn` must return a
    // default-constructible value.
    decltype(fn(*session)) out{};
    queue->sync([&] { out = fn(*session); });
    return out;
  }
  Phase phase() {
    return read([](CaptureSession& s) { return s.phase(); });
  }
  int retries() {
    return read([](CaptureSession& s) { return s.retries(); });
  }
  std::shared_ptr<SimCaptureStream> running() {
    // The list keeps stopped streams too. Walking it from the back finds the newest running one.
    auto streams = capture->streams();
    for (auto it = streams.rbegin(); it != streams.rend(); ++it)
      if ((*it)->running()) return *it;
    return nullptr;
  }
  int runningCount() {
    int n = 0;
    for (const auto& s : capture->streams()) n += s->running() ? 1 : 0;
    return n;
  }
  std::string runningSize() {
    auto s = running();
    if (!s) return "none";
    return std::to_string(s->configuration().width) + "x" +
           std::to_string(s->configuration().height);
  }
  // Wanted: monitor kDisplay at 1600x720.
  void wantCapture() {
    // The size goes first because a size alone starts nothing; the monitor then brings a single
    // start at the right size.
    act([](CaptureSession& s) {
      s.setStreamSize(1600, 720);
      s.setDisplay(kDisplay);
    });
  }

  // Declaration order matters: the queues need the scheduler, and the simulations need their
  // queues. The session comes last, so its pointer is released first.
  std::shared_ptr<SimScheduler> scheduler = SimScheduler::create();
  std::shared_ptr<SimQueue> queue = scheduler->makeQueue("tavelo.capture");
  std::shared_ptr<SimQueue> tasks = scheduler->makeQueue("tavelo.tasks");
  std::shared_ptr<SimQueue> output = scheduler->makeQueue("tavelo.encoder.output");
  std::shared_ptr<platform::sim::SimScreenCapture> capture =
      std::make_shared<platform::sim::SimScreenCapture>(tasks);
  std::shared_ptr<platform::sim::SimCompressor> compressor =
      std::make_shared<platform::sim::SimCompressor>(output);
  testing::LogCapture log;
  bool client = true;
  std::vector<EncodedFrame> sent;
  std::vector<std::string> sizes;
  std::shared_ptr<CaptureSession> session;
};

// Inheriting Rig gives each test a fresh one, whose members it can use by name.
class CaptureSessionTest : public ::testing::Test, protected Rig {};

TEST_F(CaptureSessionTest, NothingIsCapturedUntilAMonitorAndASizeAreWanted) {
  act([](CaptureSession& s) { s.setStreamSize(1600, 720); });
  EXPECT_EQ(phase(), Phase::idle);
  EXPECT_TRUE(capture->streams().empty());
  // The size is announced at once, before any capture exists.
  EXPECT_EQ(sizes, std::vector<std::string>{"1600x720"});
  act([](CaptureSession& s) { s.setDisplay(kDisplay); });
  EXPECT_EQ(phase(), Phase::running);
  EXPECT_EQ(runningSize(), "1600x720");
  EXPECT_EQ(running()->display().displayID, kDisplay);
  EXPECT_EQ(log.count(kRunning), 1);
}

// Each row changes what is wanted while a start takes 0.3 s, 0.1 s into it,
// and says where capture ends up once everything has settled.
struct DuringStart {
  const char* name;
  std::function<void(CaptureSession&)> change;
  Phase phase;
  std::string size;  // of the running stream, "none" when nothing runs
  // 0 where nothing runs, which skips the check of the monitor.
  uint32_t display;
  size_t streams;  // made in all
};

// The number of streams shows whether the first start was kept. The same size or a kick leaves it
// at 1, a new size, another monitor or a restart makes a second, and pausing ends with the first
// one stopped.
TEST_F(CaptureSessionTest, WhatChangesDuringAStartIsActedOnWhenItCompletes) {
  const DuringStart rows[] = {
      {"a new size", [](CaptureSession& s) { s.setStreamSize(2340, 1054); }, Phase::running,
       "2340x1054", kDisplay, 2},
      {"the same size again", [](CaptureSession& s) { s.setStreamSize(1600, 720); }, Phase::running,
       "1600x720", kDisplay, 1},
      {"pause", [](CaptureSession& s) { s.setPaused(true); }, Phase::idle, "none", 0, 1},
      {"the monitor goes", [](CaptureSession& s) { s.setDisplay(0); }, Phase::idle, "none", 0, 1},
      {"another monitor", [](CaptureSession& s) { s.setDisplay(kDisplay + 1); }, Phase::running,
       "1600x720", kDisplay + 1, 2},
      {"a preset's restart", [](CaptureSession& s) { s.restart(false); }, Phase::running,
       "1600x720", kDisplay, 2},
      {"a kick", [](CaptureSession& s) { s.kick(); }, Phase::running, "1600x720", kDisplay, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Rows must not inherit streams or pending work from each other, so each has its own rig
    // beside the fixture's.
    Rig r;
    r.capture->setStartDelay(0.3);
    r.wantCapture();
    ASSERT_EQ(r.phase(), Phase::starting);
    r.scheduler->runFor(0.1);
    r.act(row.change);
    // Ample time: the first start ends at 0.3 s, and a second one takes another 0.3 s.
    r.scheduler->runFor(2.0);
    EXPECT_EQ(r.phase(), row.phase);
    EXPECT_EQ(r.runningSize(), row.size);
    EXPECT_LE(r.runningCount(), 1) << "never two streams at once";
    if (row.display != 0 && r.running()) {
      EXPECT_EQ(r.running()->display().displayID, row.display);
    }
    EXPECT_EQ(r.capture->streams().size(), row.streams);
  }
}

TEST_F(CaptureSessionTest, FailedStartsAreRetriedEvery2sThirtyTimesThenOnlyWhenAsked) {
  // Stays in force for later starts too, until failStart(std::nullopt) lifts it.
  capture->failStart(CaptureError{"Tavelo", 1, "tidak terlihat"});
  wantCapture();
  EXPECT_EQ(log.count(kFailed), 1);
  EXPECT_EQ(phase(), Phase::waitingToRetry);
  // Stopping 1 ms short and then adding it pins the wait to 2 s: still one failure at 1.999 s, two
  // at 2 s.
  scheduler->runFor(1.999);
  EXPECT_EQ(log.count(kFailed), 1);
  scheduler->runFor(0.001);
  EXPECT_EQ(log.count(kFailed), 2);
  // Retries fall at 2, 4, and so on to 60 s, so by 122 s all thirty are used up: 1 + 30 = 31
  // failures.
  scheduler->runFor(120);
  EXPECT_EQ(log.count(kFailed), 31) << "the first start and thirty retries";
  EXPECT_EQ(retries(), CaptureSession::maxRetries);
  EXPECT_EQ(phase(), Phase::idle);
  scheduler->runFor(120);
  EXPECT_EQ(log.count(kFailed), 31);
  // A hello tries once more, and a preset change too, without a retry after it.
  act([](CaptureSession& s) { s.kick(); });
  act([](CaptureSession& s) { s.restart(false); });
  scheduler->runFor(30);
  // 31 plus one for the kick and one for the restart. The 30 s before this check had room for more
  // retries, and none came.
  EXPECT_EQ(log.count(kFailed), 33);
  // A preset application on a new monitor starts the count over.
  act([](CaptureSession& s) { s.restart(true); });
  EXPECT_EQ(log.count(kFailed), 34);
  // Already 1 while the first retry is still waiting.
  EXPECT_EQ(retries(), 1);
  // It works now: the count goes back to 0 with the next retry.
  capture->failStart(std::nullopt);
  scheduler->runFor(2.0);
  EXPECT_EQ(phase(), Phase::running);
  EXPECT_EQ(retries(), 0);
}

TEST_F(CaptureSessionTest, AStreamThatStopsByItselfIsRestartedAfter2s) {
  wantCapture();
  auto first = running();
  ASSERT_TRUE(first);
  // `first` keeps the stopped stream alive, so the later comparison of pointers really tells a new
  // stream from the old one.
  first->reportStop(CaptureError{"X11", 3, "hilang"});
  scheduler->runDue();
  EXPECT_EQ(phase(), Phase::waitingToRetry);
  scheduler->runFor(1.999);
  EXPECT_EQ(running(), nullptr);
  scheduler->runFor(0.001);
  EXPECT_EQ(phase(), Phase::running);
  EXPECT_NE(running(), first);
  EXPECT_EQ(retries(), 0);
}

TEST_F(CaptureSessionTest, ARetryThatWaitsGoesWhenCaptureIsNoLongerWanted) {
  capture->failStart(CaptureError{"Tavelo", 1, "tidak terlihat"});
  wantCapture();
  ASSERT_EQ(phase(), Phase::waitingToRetry);
  act([](CaptureSession& s) { s.setPaused(true); });
  EXPECT_EQ(phase(), Phase::idle);
  // Five retry intervals pass, and the count of failures must not move.
  scheduler->runFor(10);
  EXPECT_EQ(log.count(kFailed), 1);
}

TEST_F(CaptureSessionTest, NoPermissionNoCaptureUntilItIsGranted) {
  act([](CaptureSession& s) { s.setPermitted(false); });
  wantCapture();
  // Longer than the 2 s between retries: without permission not even a failing stream is made.
  scheduler->runFor(5);
  EXPECT_TRUE(capture->streams().empty());
  // The size and monitor set earlier are remembered, so the grant alone starts capture.
  act([](CaptureSession& s) { s.setPermitted(true); });
  EXPECT_EQ(phase(), Phase::running);
}

TEST_F(CaptureSessionTest, ASizeChangeRejectsNoFrameAndEncodesTheFirstOfTheNewSize) {
  wantCapture();
  auto old = running();
  ASSERT_TRUE(old);
  // Set once the first stream runs, so the delays apply to the change of size alone.
  capture->setStopDelay(0.2);
  capture->setStartDelay(0.1);
  // Frames have the stream's own configured size and the virtual clock's time, so the old stream
  // goes on delivering 1600x720 after the new size is wanted.
  auto push = [&](const std::shared_ptr<SimCaptureStream>& stream) {
    const auto& c = stream->configuration();
    stream->pushFrame(std::make_shared<platform::PixelBuffer>(static_cast<int>(c.width),
                                                              static_cast<int>(c.height)),
                      platform::MediaTime::fromNanos(scheduler->hostTimeNanos()));
    scheduler->runDue();
  };
  push(old);
  act([](CaptureSession& s) { s.setStreamSize(2340, 1054); });
  // The old stream delivers until its stop completes.
  for (int i = 0; i < 3; ++i) {
    // Frames at 0.05, 0.10 and 0.15 s fall before the stop completes at 0.2 s.
    scheduler->runFor(0.05);
    push(old);
  }
  // Brings the clock to 0.45 s, past the stop at 0.2 s and the new start, which takes 0.1 s.
  scheduler->runFor(0.3);
  auto fresh = running();
  ASSERT_TRUE(fresh);
  ASSERT_NE(fresh, old);
  push(fresh);
  auto last = compressor->lastSession();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->width(), 2340);
  EXPECT_EQ(last->rejected(), 0);
  // Exactly the one frame from the new stream: a late 1600x720 frame reaching this compression
  // session would show up here or in rejected().
  ASSERT_EQ(last->submissions().size(), 1u);
  EXPECT_EQ(last->submissions()[0].image->width(), 2340);
}

}  // namespace
}  // namespace tavelo
