#include <gtest/gtest.h>

#include <array>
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
  // An item's deadline lies between the clock read just before its post and
  // the one just after, plus its delay. The order is checked against those
  // bounds: on a busy machine a post can take longer than the gap between
  // two delays, and then the later post rightly runs later.
  struct Item {
    Clock::time_point earliest, latest, ran;
    bool done = false;
  };
  std::array<Item, 4> items;  // by id; 0 is the cancelled one
  std::vector<int> order;
  auto post = [&](int id, double delay) {
    const auto span =
        std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay));
    items[id].earliest = Clock::now() + span;
    auto handle = queue->asyncAfter(delay, [&, id] {
      order.push_back(id);
      items[id].ran = Clock::now();
      items[id].done = true;
    });
    items[id].latest = Clock::now() + span;
    return handle;
  };
  // Posted in reverse order of their deadlines, one from another thread.
  post(3, 0.060);
  auto cancelled = post(0, 0.030);
  std::thread other([&] { post(2, 0.040); });
  other.join();
  post(1, 0.0005);
  cancelled->cancel();
  ASSERT_TRUE(spinUntil([&] { return order.size() >= 3; }));
  spinFor(40);  // the cancelled item's deadline is well past: it must not come
  ASSERT_EQ(order.size(), 3u);
  EXPECT_FALSE(items[0].done) << "a cancelled item ran";
  for (int id = 1; id <= 3; ++id) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(items[id].done);
    EXPECT_GE(items[id].ran, items[id].earliest) << "ran before its deadline";
  }
  for (size_t i = 0; i < order.size(); ++i) {
    for (size_t j = i + 1; j < order.size(); ++j) {
      EXPECT_FALSE(items[order[j]].latest < items[order[i]].earliest)
          << "item " << order[j] << " was due before item " << order[i] << " but ran after it";
    }
  }
}

TEST(QtMainQueue, ItemsThatAreAllOverdueWhenTheLoopComesBackRunInDeadlineOrder) {
  auto queue = QtMainQueue::create();
  std::vector<int> order;
  // Due first, posted from another thread...
  std::thread other([&] { queue->asyncAfter(0.002, [&] { order.push_back(1); }); });
  other.join();
  // ...while the main thread is busy past that deadline; then an item of its
  // own, which also falls due before the loop runs again.
  std::this_thread::sleep_for(20ms);
  queue->asyncAfter(0.001, [&] { order.push_back(2); });
  std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(spinUntil([&] { return order.size() >= 2; }));
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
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
