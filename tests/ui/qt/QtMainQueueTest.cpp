#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "ui/qt/QtMainQueue.h"
#include "ui/qt/QtTestApp.h"

namespace tavelo {
namespace {

using namespace std::chrono_literals;
using testing::spinFor;
using testing::spinUntil;
using Clock = std::chrono::steady_clock;

TEST(QtMainQueue, RunsTasksFromAnyThreadOnTheMainThreadInOrderOnlyWhenTheLoopRuns) {
  auto queue = QtMainQueue::create();
  std::vector<int> order;
  std::vector<bool> onMain;
  const auto mainThread = std::this_thread::get_id();
  for (int i = 0; i < 50; ++i)
    queue->async([&, i] {
      order.push_back(i);
      onMain.push_back(std::this_thread::get_id() == mainThread && queue->isCurrent());
    });
  std::thread poster([&] {
    for (int i = 50; i < 100; ++i)
      queue->async([&, i] {
        order.push_back(i);
        onMain.push_back(std::this_thread::get_id() == mainThread && queue->isCurrent());
      });
  });
  poster.join();
  EXPECT_TRUE(order.empty()) << "posting must never run the task inline";
  ASSERT_TRUE(spinUntil([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[i], i);
    EXPECT_TRUE(onMain[i]);
  }
}

TEST(QtMainQueue, SyncFromAnotherThreadWaitsForTheMainLoopAndSyncOnMainRunsInline) {
  auto queue = QtMainQueue::create();
  int inlineValue = 0;
  queue->sync([&] { inlineValue = 1; });
  EXPECT_EQ(inlineValue, 1);

  std::atomic<bool> workerDone{false};
  std::atomic<bool> ranOnMain{false};
  std::atomic<bool> workerSawCurrent{true};
  int value = 0;
  std::thread worker([&] {
    workerSawCurrent = queue->isCurrent();
    queue->sync([&] {
      ranOnMain = queue->isCurrent();
      value = 42;
    });
    // The write inside sync is visible here without any other synchronisation.
    if (value == 42) workerDone = true;
  });
  ASSERT_TRUE(spinUntil([&] { return workerDone.load(); }));
  worker.join();
  EXPECT_TRUE(ranOnMain.load());
  EXPECT_FALSE(workerSawCurrent.load());
}

TEST(QtMainQueue, DelayedItemsNeverRunEarlyRunInDeadlineOrderAndCancelledOnesNever) {
  auto queue = QtMainQueue::create();
  struct Ran {
    int id;
    Clock::time_point at;
  };
  std::vector<Ran> ran;
  const auto posted = Clock::now();
  // Posted in reverse order of their deadlines, one from another thread.
  queue->asyncAfter(0.060, [&] { ran.push_back({3, Clock::now()}); });
  auto cancelled = queue->asyncAfter(0.030, [&] { ran.push_back({99, Clock::now()}); });
  std::thread other([&] { queue->asyncAfter(0.040, [&] { ran.push_back({2, Clock::now()}); }); });
  other.join();
  queue->asyncAfter(0.0005, [&] { ran.push_back({1, Clock::now()}); });
  cancelled->cancel();
  ASSERT_TRUE(spinUntil([&] { return ran.size() >= 3; }));
  spinFor(40);  // the cancelled item's deadline is well past: it must not come
  ASSERT_EQ(ran.size(), 3u);
  const std::pair<int, std::chrono::microseconds> expected[] = {{1, 500us}, {2, 40ms}, {3, 60ms}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(ran[i].id, expected[i].first);
    EXPECT_GE(ran[i].at - posted, expected[i].second);
  }
}

TEST(QtMainQueue, RepeatingTimerKeepsItsGridOutlivesItsHandleAndStopsWhenCancelled) {
  auto queue = QtMainQueue::create();
  std::vector<Clock::time_point> firings;
  const auto created = Clock::now();
  {
    auto timer = queue->makeTimer(0.020, 0.010, [&] { firings.push_back(Clock::now()); });
    // The handle goes away: the queue keeps the timer running.
  }
  ASSERT_TRUE(spinUntil([&] { return firings.size() >= 4; }));
  for (size_t n = 0; n < firings.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_GE(firings[n] - created, 20ms + n * 10ms) << "fired before its grid point";
  }

  // Cancelling from inside the handler and from another thread both stop it.
  int insideCount = 0;
  std::shared_ptr<RepeatingTimer> inside;
  inside = queue->makeTimer(0, 0.005, [&] {
    ++insideCount;
    inside->cancel();
  });
  std::atomic<int> otherCount{0};
  auto otherTimer = queue->makeTimer(0, 0.005, [&] { ++otherCount; });
  ASSERT_TRUE(spinUntil([&] { return insideCount >= 1 && otherCount >= 1; }));
  std::thread canceller([&] { otherTimer->cancel(); });
  canceller.join();
  queue->sync([] {});
  spinFor(5);
  const int otherAfterCancel = otherCount.load();
  spinFor(40);
  EXPECT_EQ(insideCount, 1);
  EXPECT_EQ(otherCount.load(), otherAfterCancel);
}

TEST(QtMainQueue, TimerMadeFromAnotherThreadRunsOnTheMainThread) {
  auto queue = QtMainQueue::create();
  std::atomic<int> onMain{0};
  std::shared_ptr<RepeatingTimer> timer;
  std::thread maker([&] {
    timer = queue->makeTimer(0.001, 0.002, [&] {
      if (queue->isCurrent()) ++onMain;
    });
  });
  maker.join();
  ASSERT_TRUE(spinUntil([&] { return onMain.load() >= 2; }));
  timer->cancel();
}

TEST(QtMainQueue, DestroyingTheQueueDropsWhatIsStillPending) {
  bool ran = false;
  int ticks = 0;
  {
    auto queue = QtMainQueue::create();
    queue->async([&] { ran = true; });
    queue->asyncAfter(0.001, [&] { ran = true; });
    queue->makeTimer(0.001, 0.001, [&] { ++ticks; });
  }
  spinFor(20);
  EXPECT_FALSE(ran);
  EXPECT_EQ(ticks, 0);
}

}  // namespace
}  // namespace tavelo
