#pragma once
// One conformance suite for every DispatchQueue: the asio queue, the
// simulated queue and the Qt main queue must keep the same rules (see
// base/DispatchQueue.h). Each implementation supplies a small harness and
// instantiates the suite once:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Asio, DispatchQueueConformance, AsioHarness);
//
// Real queues run in real time, so their checks are one-sided and wait for
// conditions (a firing is never early, never before the grid point the rule
// allows; lateness is never asserted); the simulated queue runs in virtual
// time and also gets the exact instants. Include this header in one
// translation unit per test program.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/DispatchQueue.h"

namespace tavelo::testing {

// What the suite needs from an implementation besides the queue itself.
class QueueHarness {
 public:
  virtual ~QueueHarness() = default;
  virtual DispatchQueuePtr queue() = 0;
  // The queue's clock in seconds (virtual for the simulation).
  virtual double now() = 0;
  // The suite's time unit on that clock: the timer tests' interval. Real
  // queues use a few tens of milliseconds, so that the grid stands well clear
  // of scheduling jitter.
  virtual double unit() const = 0;
  // Lets the queue run until `done()` holds (the simulation advances virtual
  // time; the Qt queue spins the loop; a queue with its own thread just
  // waits), giving up after a generous real-time bound. Returns done().
  virtual bool runUntil(const std::function<bool()>& done) = 0;
  // Called from inside a task: the task takes `seconds` of the queue's clock,
  // as a handler blocked on a hung child process would.
  virtual void block(double seconds) = 0;
  // Ends the queue the way its owner does.
  virtual void stop() = 0;
  // Virtual time: instants can be checked exactly.
  virtual bool exactTime() const = 0;
};

template <typename Harness>
class DispatchQueueConformance : public ::testing::Test {
 protected:
  std::unique_ptr<QueueHarness> h = std::make_unique<Harness>();
  DispatchQueuePtr queue = h->queue();
};

TYPED_TEST_SUITE_P(DispatchQueueConformance);

// Starts `fn` on a thread of its own and waits for it (letting the queue run)
// with the harness's bound. A thread that never finishes is left behind
// detached, so that the failure is reported instead of hanging the run.
inline bool runOnOtherThread(QueueHarness& h, std::function<void()> fn) {
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread thread([fn = std::move(fn), finished] {
    fn();
    finished->store(true);
  });
  bool ok = h.runUntil([&] { return finished->load(); });
  if (ok) {
    thread.join();
  } else {
    thread.detach();
  }
  return ok;
}

TYPED_TEST_P(DispatchQueueConformance, RunsAsyncTasksOneAtATimeInEachPostersOrder) {
  constexpr int kPerPoster = 100;
  std::mutex mutex;
  std::vector<int> fromTest, fromOther;
  std::atomic<int> inside{0}, overlaps{0}, offQueue{0}, total{0};
  auto record = [&](std::vector<int>& into, int i) {
    if (inside.fetch_add(1) != 0) ++overlaps;
    if (!this->queue->isCurrent()) ++offQueue;
    {
      std::lock_guard lock(mutex);
      into.push_back(i);
    }
    inside.fetch_sub(1);
    ++total;
  };
  std::thread other([&] {
    for (int i = 0; i < kPerPoster; ++i) this->queue->async([&, i] { record(fromOther, i); });
  });
  for (int i = 0; i < kPerPoster; ++i) this->queue->async([&, i] { record(fromTest, i); });
  other.join();
  ASSERT_TRUE(this->h->runUntil([&] { return total.load() == 2 * kPerPoster; }));
  std::lock_guard lock(mutex);
  for (int i = 0; i < kPerPoster; ++i) {
    EXPECT_EQ(fromTest[i], i);
    EXPECT_EQ(fromOther[i], i);
  }
  EXPECT_EQ(overlaps.load(), 0) << "two tasks of a serial queue ran at once";
  EXPECT_EQ(offQueue.load(), 0) << "isCurrent was false inside a task";
}

TYPED_TEST_P(DispatchQueueConformance, DelayedItemsRunInDeadlineOrderAndNeverEarly) {
  const double u = this->h->unit();
  // Posted in an order that is not their deadlines' order.
  const double delays[] = {3 * u, 1 * u, 2 * u, 0};
  constexpr size_t kCount = std::size(delays);
  struct Item {
    double postedFrom = 0, postedTo = 0;  // around the asyncAfter call
    double ranAt = -1;
    int rank = -1;
  } items[kCount];
  std::atomic<int> rank{0}, ran{0};
  for (size_t i = 0; i < kCount; ++i) {
    items[i].postedFrom = this->h->now();
    this->queue->asyncAfter(delays[i], [&, i] {
      items[i].ranAt = this->h->now();
      items[i].rank = rank.fetch_add(1);
      ++ran;  // last: the test reads the item once it sees this
    });
    items[i].postedTo = this->h->now();
  }
  ASSERT_TRUE(this->h->runUntil([&] { return ran.load() == static_cast<int>(kCount); }));
  // A real deadline is fixed somewhere inside the asyncAfter call; the clock
  // conversions may cut it by a nanosecond.
  const double slack = this->h->exactTime() ? 1e-9 : 1e-6;
  for (size_t i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_GE(items[i].ranAt, items[i].postedFrom + delays[i] - slack) << "ran early";
    if (this->h->exactTime()) {
      EXPECT_NEAR(items[i].ranAt, items[i].postedFrom + delays[i], slack);
    }
    for (size_t j = 0; j < kCount; ++j) {
      // Only pairs whose deadlines are known apart have a required order.
      if (items[i].postedTo + delays[i] < items[j].postedFrom + delays[j]) {
        EXPECT_LT(items[i].rank, items[j].rank) << "before item " << j;
      }
    }
  }
}

TYPED_TEST_P(DispatchQueueConformance, AWorkItemCancelledFromAnotherThreadNeverRuns) {
  const double u = this->h->unit();
  std::atomic<bool> cancelledRan{false}, keptRan{false}, marker{false};
  this->queue->async([&] {
    // Made inside a task, the items cannot come due before the cancel below:
    // the queue is busy with this task until the other thread is done.
    auto cancelled = this->queue->asyncAfter(0, [&] { cancelledRan = true; });
    this->queue->asyncAfter(0, [&] { keptRan = true; });
    this->queue->asyncAfter(u, [&] { marker = true; });
    std::thread canceller([&] { cancelled->cancel(); });
    canceller.join();
  });
  ASSERT_TRUE(this->h->runUntil([&] { return marker.load(); }));
  EXPECT_FALSE(cancelledRan.load());
  EXPECT_TRUE(keptRan.load());
}

TYPED_TEST_P(DispatchQueueConformance, ATimerCancelledFromAnotherThreadFiresNoMore) {
  const double u = this->h->unit();
  std::atomic<int> fired{0}, offQueue{0};
  auto timer = this->queue->makeTimer(0, u / 4, [&] {
    if (!this->queue->isCurrent()) ++offQueue;
    ++fired;
  });
  ASSERT_TRUE(this->h->runUntil([&] { return fired.load() >= 3; }));
  // The cancel races with firings on the queue's own thread.
  ASSERT_TRUE(runOnOtherThread(*this->h, [&] { timer->cancel(); }));
  // A firing that had started when cancel() returned finishes before this task.
  std::atomic<bool> drained{false};
  this->queue->async([&] { drained = true; });
  ASSERT_TRUE(this->h->runUntil([&] { return drained.load(); }));
  const int afterCancel = fired.load();
  std::atomic<bool> later{false};
  this->queue->asyncAfter(2 * u, [&] { later = true; });
  ASSERT_TRUE(this->h->runUntil([&] { return later.load(); }));
  EXPECT_EQ(fired.load(), afterCancel) << "fired after cancel";
  EXPECT_EQ(offQueue.load(), 0);
}

// A repeating timer whose firing ran late. Firing 1 (the second) is late by
// 3.5 intervals, either because its handler blocks or because a task it
// posts holds the queue. The rule: the next firing is the first grid point
// after the late handler returned, so no firing ever starts before the first
// grid point after the previous handler's end (a burst of the missed
// deadlines would).
TYPED_TEST_P(DispatchQueueConformance, ALateFiringIsFollowedByTheNextGridPointNeverABurst) {
  struct Case {
    const char* name;
    bool handlerBlocks;  // else a task posted by the handler holds the queue
    // Start of each firing, in intervals after the first deadline, where
    // time is exact.
    std::vector<double> exactStarts;
  } cases[] = {
      {"the handler blocks", true, {0, 1, 5, 6, 7}},
      {"another task holds the queue", false, {0, 1, 4.5, 5, 6}},
  };
  const double u = this->h->unit();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    struct Firing {
      double start, end;
    };
    std::mutex mutex;
    std::vector<Firing> firings;
    std::atomic<size_t> count{0};
    const size_t wanted = c.exactStarts.size();
    const double gridFrom = this->h->now() + u;
    auto timer = this->queue->makeTimer(u, u, [&] {
      const double start = this->h->now();
      const size_t n = count.load();
      if (n == 1) {
        if (c.handlerBlocks) {
          this->h->block(3.5 * u);
        } else {
          this->queue->async([&] { this->h->block(3.5 * u); });
        }
      }
      {
        std::lock_guard lock(mutex);
        firings.push_back({start, this->h->now()});
      }
      count.store(n + 1);
    });
    const double gridTo = this->h->now() + u;
    ASSERT_TRUE(this->h->runUntil([&] { return count.load() >= wanted; }));
    timer->cancel();
    std::atomic<bool> drained{false};
    this->queue->async([&] { drained = true; });
    ASSERT_TRUE(this->h->runUntil([&] { return drained.load(); }));

    std::lock_guard lock(mutex);
    ASSERT_GE(firings.size(), wanted);
    const double slack = this->h->exactTime() ? 1e-9 : 1e-6;
    EXPECT_GE(firings[0].start, gridFrom - slack) << "first firing early";
    for (size_t i = 1; i < wanted; ++i) {
      SCOPED_TRACE(i);
      // The first grid point after the previous end; where the grid's origin
      // is known only to lie in [gridFrom, gridTo] and the two disagree on
      // which point that is, the bound falls back to the end itself.
      const double end = firings[i - 1].end;
      const double stepsFrom = std::floor((end - gridFrom) / u) + 1;
      const double stepsTo = std::floor((end - gridTo) / u) + 1;
      const double earliest = stepsFrom == stepsTo ? gridFrom + stepsFrom * u : end;
      EXPECT_GE(firings[i].start, earliest - slack)
          << "fired " << (earliest - firings[i].start) / u
          << " intervals before the grid point after the previous handler";
      if (this->h->exactTime()) {
        EXPECT_NEAR(firings[i].start, gridFrom + c.exactStarts[i] * u, slack);
      }
    }
  }
}

TYPED_TEST_P(DispatchQueueConformance, SyncInsideTheQueueRunsInlineAndFromOutsideRunsOnIt) {
  std::atomic<bool> inlineRan{false}, inlineOnQueue{false}, ranBeforeReturn{false};
  std::atomic<bool> outer{false};
  this->queue->async([&] {
    this->queue->sync([&] {
      inlineRan = true;
      inlineOnQueue = this->queue->isCurrent();
    });
    ranBeforeReturn = inlineRan.load();
    outer = true;
  });
  ASSERT_TRUE(this->h->runUntil([&] { return outer.load(); }));
  EXPECT_TRUE(ranBeforeReturn.load()) << "sync on its own queue must not wait for itself";
  EXPECT_TRUE(inlineOnQueue.load());

  int value = 0;  // written on the queue, read by the caller after sync returns
  bool onQueue = false, sawValue = false;
  ASSERT_TRUE(runOnOtherThread(*this->h, [&] {
    this->queue->sync([&] {
      value = 42;
      onQueue = this->queue->isCurrent();
    });
    sawValue = value == 42;
  }));
  EXPECT_TRUE(sawValue);
  EXPECT_TRUE(onQueue);
}

TYPED_TEST_P(DispatchQueueConformance, SyncOnAStoppedQueueReturnsWithoutRunning) {
  this->h->stop();
  std::atomic<bool> ran{false};
  EXPECT_TRUE(runOnOtherThread(*this->h, [&] { this->queue->sync([&] { ran = true; }); }))
      << "sync on a stopped queue never returned";
  EXPECT_FALSE(ran.load());
}

TYPED_TEST_P(DispatchQueueConformance, IsCurrentInEveryKindOfTaskAndNotOnOtherThreads) {
  std::atomic<int> checked{0}, wrong{0};
  auto check = [&](bool expected) {
    if (this->queue->isCurrent() != expected) ++wrong;
    ++checked;
  };
  this->queue->async([&] { check(true); });
  this->queue->asyncAfter(0, [&] { check(true); });
  std::atomic<bool> timerChecked{false};
  auto timer = this->queue->makeTimer(0, this->h->unit(), [&] {
    if (!timerChecked.exchange(true)) check(true);
  });
  ASSERT_TRUE(this->h->runUntil([&] { return checked.load() == 3; }));
  timer->cancel();
  ASSERT_TRUE(runOnOtherThread(*this->h, [&] { check(false); }));
  EXPECT_EQ(checked.load(), 4);
  EXPECT_EQ(wrong.load(), 0);
}

REGISTER_TYPED_TEST_SUITE_P(DispatchQueueConformance, RunsAsyncTasksOneAtATimeInEachPostersOrder,
                            DelayedItemsRunInDeadlineOrderAndNeverEarly,
                            AWorkItemCancelledFromAnotherThreadNeverRuns,
                            ATimerCancelledFromAnotherThreadFiresNoMore,
                            ALateFiringIsFollowedByTheNextGridPointNeverABurst,
                            SyncInsideTheQueueRunsInlineAndFromOutsideRunsOnIt,
                            SyncOnAStoppedQueueReturnsWithoutRunning,
                            IsCurrentInEveryKindOfTaskAndNotOnOtherThreads);

// Only for queues whose sync() from another thread waits for the queue (the
// asio and Qt queues); the simulation runs such a sync inline, so there is no
// wait for a stop to cut short. Instantiated next to the main suite:
//
//   INSTANTIATE_TYPED_TEST_SUITE_P(Asio, WaitingSyncConformance, AsioHarness);
template <typename Harness>
class WaitingSyncConformance : public DispatchQueueConformance<Harness> {};

TYPED_TEST_SUITE_P(WaitingSyncConformance);

TYPED_TEST_P(WaitingSyncConformance, SyncWaitingWhenTheQueueStopsReturnsWithoutRunning) {
  std::atomic<bool> calling{false}, returned{false}, ran{false}, stopped{false};
  std::thread caller;
  this->queue->async([&] {
    caller = std::thread([&] {
      calling = true;
      this->queue->sync([&] { ran = true; });
      returned = true;
    });
    // The caller's task queues behind this one; the queue stops before it.
    while (!calling.load()) std::this_thread::yield();
    this->h->stop();
    stopped = true;
  });
  // `stopped` is set after `caller` was assigned: reading it orders the two.
  bool ok = this->h->runUntil([&] { return returned.load() && stopped.load(); });
  if (caller.joinable()) {
    if (ok) {
      caller.join();
    } else {
      caller.detach();  // left hanging: report rather than hang the run
    }
  }
  EXPECT_TRUE(stopped.load());
  EXPECT_TRUE(ok) << "a sync waiting on a queue that stopped never returned";
  EXPECT_FALSE(ran.load());
}

REGISTER_TYPED_TEST_SUITE_P(WaitingSyncConformance,
                            SyncWaitingWhenTheQueueStopsReturnsWithoutRunning);

}  // namespace tavelo::testing
