/*
 * Exercises AsioQueue with real threads and short real delays, both with a thread of its own and
 * running on the caller's thread. Tasks hand their results to the test through atomics, promises
 * or plain variables. The plain ones are read only after a sync(), or after run() has returned, so
 * that the reads come behind the tasks' writes; this is what the empty sync() calls are for.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"

namespace tavelo {
namespace {

TEST(AsioQueue, RunsTasksSeriallyInSubmissionOrderOnItsOwnThread) {
  auto queue = AsioQueue::create("tavelo.test");
  std::vector<int> order;
  std::thread::id runner;
  for (int i = 0; i < 100; ++i)
    queue->async([&, i] {
      order.push_back(i);
      runner = std::this_thread::get_id();
    });
  queue->sync([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  EXPECT_NE(runner, std::this_thread::get_id());
}

TEST(AsioQueue, SyncFromAnotherQueueWaitsAndSyncOnItselfDoesNotDeadlock) {
  auto a = AsioQueue::create("a");
  auto b = AsioQueue::create("b");
  std::atomic<int> value{0};
  std::promise<bool> nested;
  a->async([&] {
    b->sync([&] { value = 42; });
    bool sawValue = value == 42;
    a->sync([&] { value = 43; });  // inline on its own queue
    nested.set_value(sawValue && a->isCurrent() && !b->isCurrent());
  });
  EXPECT_TRUE(nested.get_future().get());
  EXPECT_EQ(value.load(), 43);
}

TEST(AsioQueue, CancelledWorkItemDoesNotRunAndOthersDo) {
  auto queue = AsioQueue::create("q");
  std::atomic<bool> cancelledRan{false};
  std::promise<void> done;
  auto item = queue->asyncAfter(0.05, [&] { cancelledRan = true; });
  item->cancel();
  // Due 0.05 s after the cancelled item, so that item would have run by then had the cancel
  // failed.
  queue->asyncAfter(0.1, [&] { done.set_value(); });
  done.get_future().wait();
  EXPECT_FALSE(cancelledRan.load());
}

TEST(AsioQueue, RepeatingTimerFiresUntilCancelled) {
  auto queue = AsioQueue::create("q");
  std::atomic<int> fired{0};
  std::promise<void> three;
  auto timer = queue->makeTimer(0, 0.01, [&] {
    // The timer may fire more than three times before the cancel; only the third firing sets the
    // promise, as a second set_value() would throw.
    if (++fired == 3) three.set_value();
  });
  three.get_future().wait();
  timer->cancel();
  // Lets a firing that was under way during cancel() finish, so that the count read next is final.
  queue->sync([] {});
  int after = fired.load();
  std::promise<void> later;
  queue->asyncAfter(0.05, [&] { later.set_value(); });
  later.get_future().wait();
  EXPECT_EQ(fired.load(), after);
}

TEST(AsioQueue, CallerQueueRunsOnTheCallingThreadUntilStopped) {
  auto main = AsioQueue::createOnCaller("main");
  std::thread::id ranOn;
  bool current = false;
  main->async([&] {
    ranOn = std::this_thread::get_id();
    current = main->isCurrent();
  });
  // run() blocks this thread, so the stop comes from a task that another thread posts.
  std::thread poster([&] { main->asyncAfter(0.02, [&] { main->stop(); }); });
  main->run();
  poster.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
  EXPECT_TRUE(current);
  EXPECT_FALSE(main->isCurrent());
}

TEST(AsioQueue, QueueReleasedInsideItsOwnTaskFinishesThatTaskSafely) {
  auto queue = AsioQueue::create("short-lived");
  std::promise<void> finished, posted;
  // The capture moves `queue` away, so the call goes through a pointer taken before.
  auto* raw = queue.get();
  raw->async(
      [&finished, postedDone = posted.get_future().share(), queue = std::move(queue)]() mutable {
        postedDone.wait();  // the poster is out of the queue's code before it goes away
        queue.reset();      // the last reference: the destructor runs on the queue's own thread
        finished.set_value();
      });
  posted.set_value();
  // The task itself is destroyed by the thread once it returns; under
  // AddressSanitizer a context freed too early shows here.
  finished.get_future().wait();
}

}  // namespace
}  // namespace tavelo
