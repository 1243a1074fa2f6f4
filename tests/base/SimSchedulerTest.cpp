/*
 * Checks the simulated scheduler and its queues, where time is virtual and moves only when a test
 * drives it or a task spends it. Tests post tasks, delayed items and timers, advance the clock
 * with runFor or runDue, and compare what ran, in which order and at what instant. The queues of
 * one scheduler share its clock, so work on one can delay another.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/SimScheduler.h"

namespace tavelo {
namespace {

// The clock starts at 100, so tests subtract 100 to get elapsed time. The scheduler must stay
// declared before the queues, whose initialisers use it.
struct SimFixture : ::testing::Test {
  std::shared_ptr<SimScheduler> sim = SimScheduler::create(100.0);
  std::shared_ptr<SimQueue> main = sim->makeQueue("main");
  std::shared_ptr<SimQueue> capture = sim->makeQueue("tavelo.capture");
  std::vector<std::string> log;
};

TEST_F(SimFixture, RunsTasksInDeadlineThenPostingOrder) {
  main->asyncAfter(0.2, [&] { log.push_back("late"); });
  main->async([&] { log.push_back("a"); });
  capture->async([&] { log.push_back("b"); });
  main->asyncAfter(0.1, [&] { log.push_back("early"); });
  main->async([&] { log.push_back("c"); });
  EXPECT_TRUE(log.empty()) << "nothing runs before the test drives the clock";
  sim->runFor(1.0);
  // a, b and c are all due at 100 and run in posting order although b is on another queue; the
  // delayed ones follow at 100.1 and 100.2.
  EXPECT_EQ(log, (std::vector<std::string>{"a", "b", "c", "early", "late"}));
  EXPECT_DOUBLE_EQ(sim->now(), 101.0);
}

TEST_F(SimFixture, DelayedItemRunsExactlyAtItsDeadline) {
  bool ran = false;
  main->asyncAfter(20.0, [&] { ran = true; });
  sim->runFor(19.999);
  EXPECT_FALSE(ran);
  // The end of a span belongs to it: an item due exactly there runs.
  sim->runFor(0.001);
  EXPECT_TRUE(ran);
}

TEST_F(SimFixture, CancelledItemNeverRuns) {
  bool ran = false;
  auto item = main->asyncAfter(20.0, [&] { ran = true; });
  main->asyncAfter(19.0, [&] { item->cancel(); });
  sim->runFor(30);
  EXPECT_FALSE(ran);
  // Cancelling must also leave no entry behind in the scheduler.
  EXPECT_EQ(sim->pendingCount(), 0u);
}

TEST_F(SimFixture, TimerFiresAtFirstDeadlineThenEveryIntervalUntilCancelled) {
  std::vector<double> times;
  auto timer = capture->makeTimer(0, 0.05, [&] { times.push_back(sim->now() - 100.0); });
  sim->runFor(0.2);
  // Five firings, at 0, 0.05, 0.10, 0.15 and 0.20, as both ends of the span count.
  ASSERT_EQ(times.size(), 5u);
  for (size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.05 * i, 1e-9);
  timer->cancel();
  sim->runFor(1);
  EXPECT_EQ(times.size(), 5u);
}

TEST_F(SimFixture, ALongHandlerIsFollowedByTheFirstGridPointAfterItReturned) {
  struct Case {
    const char* name;
    double spent;  // by the firing at 102
    std::vector<double> starts;
  } cases[] = {
      {"returns just before the next point", 0.999999999, {101, 102, 103, 104}},
      {"returns exactly at the next point: missed", 1.0, {101, 102, 104, 105}},
      {"blocks three and a half intervals", 3.5, {101, 102, 106, 107}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hides the fixture's scheduler, so that each case starts at 100 with a clock of its own.
    auto sim = SimScheduler::create(100.0);
    auto queue = sim->makeQueue("tavelo.adb");
    std::vector<double> starts;
    auto timer = queue->makeTimer(1.0, 1.0, [&] {
      starts.push_back(sim->now());
      // The second firing starts at 102. Spending 3.5 there brings the clock to 105.5, so the next
      // start is 106; spending 1.0 ends on 103 itself, which is skipped for 104.
      if (starts.size() == 2) sim->spend(c.spent);
    });
    // Stops as soon as the expected starts are in. The 40 steps bound the loop should the timer
    // fall silent.
    for (int step = 0; step < 40 && starts.size() < c.starts.size(); ++step) sim->runFor(0.5);
    timer->cancel();
    ASSERT_EQ(starts.size(), c.starts.size());
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_NEAR(starts[i], c.starts[i], 1e-9) << i;
  }
}

TEST_F(SimFixture, SpendingMovesTheClockAndWhatCameDueMeanwhileRunsAfter) {
  main->async([&] {
    sim->spend(2.5);
    log.push_back("blocked until " + std::to_string(sim->now() - 100.0).substr(0, 3));
  });
  capture->asyncAfter(1.0, [&] {
    log.push_back("due at 1, ran at " + std::to_string(sim->now() - 100.0).substr(0, 3));
  });
  sim->runFor(1.0);
  EXPECT_EQ(log, (std::vector<std::string>{"blocked until 2.5", "due at 1, ran at 2.5"}));
  // The span would have ended at 101, but the clock never goes back.
  EXPECT_DOUBLE_EQ(sim->now(), 102.5) << "the span ends where the blocked task left the clock";
}

TEST_F(SimFixture, AStoppedQueueRunsNothingMoreAndSyncFromOutsideReturns) {
  main->async([&] {
    log.push_back("running");
    main->stop();
    // The queue is stopped but this task is still running on it, so the sync runs in place.
    main->sync([&] { log.push_back("inline in the task that stopped it"); });
  });
  main->async([&] { log.push_back("pending"); });
  main->asyncAfter(1.0, [&] { log.push_back("delayed"); });
  main->makeTimer(0.5, 0.5, [&] { log.push_back("timer"); });
  // This queue is not stopped, so its task does run at 102; the sync inside it must return without
  // running its block.
  capture->asyncAfter(2.0, [&] { main->sync([&] { log.push_back("sync from another queue"); }); });
  sim->runFor(3.0);
  main->sync([&] { log.push_back("sync from the test"); });
  main->async([&] { log.push_back("posted later"); });
  sim->runFor(1.0);
  EXPECT_EQ(log, (std::vector<std::string>{"running", "inline in the task that stopped it"}));
}

TEST_F(SimFixture, TimerLivesWithoutItsHandleAndStopsWithItsQueue) {
  int fired = 0;
  {
    auto queue = sim->makeQueue("short-lived");
    queue->makeTimer(1.0, 1.0, [&] { ++fired; });
    // The task holds the last reference to the queue once the scope ends, and drops it at 100,
    // before the timer is due at 101.
    main->async([queue] {});  // keeps nothing alive beyond this task
  }
  sim->runFor(5);
  EXPECT_EQ(fired, 0) << "a task whose queue is gone is dropped";
  // The returned handle is discarded at once, yet the timer fires at 106, 107 and 108 because its
  // queue lives on.
  main->makeTimer(1.0, 1.0, [&] { ++fired; });
  sim->runFor(3);
  EXPECT_EQ(fired, 3);
}

TEST_F(SimFixture, SyncRunsInlineAndIsCurrentFollowsTheRunningQueue) {
  // Each flag starts opposite to the value expected, so a block that never ran fails the test.
  bool inner = false, outerStill = false, mainDuring = true;
  main->async([&] {
    EXPECT_TRUE(main->isCurrent());
    capture->sync([&] {
      inner = capture->isCurrent();
      mainDuring = main->isCurrent();
    });
    outerStill = main->isCurrent();
  });
  EXPECT_FALSE(main->isCurrent());
  sim->runDue();
  EXPECT_TRUE(inner);
  EXPECT_FALSE(mainDuring);
  EXPECT_TRUE(outerStill);
}

TEST_F(SimFixture, HostClockFollowsVirtualTime) {
  sim->setHostTimeBase(7'000'000'000);
  uint64_t t0 = sim->hostTimeNanos();
  sim->runFor(0.5);
  // Half a virtual second is 500,000,000 ns; comparing the difference leaves the base out.
  EXPECT_EQ(sim->hostTimeNanos() - t0, 500'000'000u);
}

struct Owner {
  int calls = 0;
};

TEST_F(SimFixture, CallbackWhoseOwnerIsGoneDoesNothing) {
  auto owner = std::make_shared<Owner>();
  Owner* raw = owner.get();
  main->asyncAfter(1.0, weakly(owner, [](Owner& o) { ++o.calls; }));
  sim->runFor(1.0);
  EXPECT_EQ(raw->calls, 1);
  main->asyncAfter(1.0, weakly(owner, [](Owner& o) { ++o.calls; }));
  // The callback is already queued for 102. From here on raw dangles and must not be read, so the
  // test ends without checking the count.
  owner.reset();
  sim->runFor(2.0);  // would touch freed memory under ASan if it ran
  SUCCEED();
}

}  // namespace
}  // namespace tavelo
