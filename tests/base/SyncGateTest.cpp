// The stop rule of sync(), on the gate alone: here the test plays the queue,
// holding each posted task and running it when it chooses, so that every
// interleaving is reached on purpose.
#include "base/SyncGate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

namespace tavelo {
namespace {

using Task = SyncGate::Task;

// Hands out what the gate posts, to run later on any thread.
class HeldTasks {
 public:
  std::function<void(Task)> post() {
    return [this](Task task) {
      std::lock_guard lock(mutex_);
      held_ = std::move(task);
      posted_.set_value();
    };
  }
  void waitPosted() { posted_.get_future().wait(); }
  Task take() {
    std::lock_guard lock(mutex_);
    return std::move(held_);
  }

 private:
  std::mutex mutex_;
  Task held_;
  std::promise<void> posted_;
};

TEST(SyncGate, ACallWaitingWhenTheQueueStopsReturnsAndItsTaskNeverRuns) {
  auto gate = std::make_shared<SyncGate>();
  HeldTasks held;
  std::atomic<bool> ran{false};
  auto result =
      std::async(std::launch::async, [&] { return gate->call([&] { ran = true; }, held.post()); });
  held.waitPosted();
  gate->stop();
  EXPECT_FALSE(result.get());
  // The queue delivers the task after all (a loop that runs again): nothing.
  Task late = held.take();
  late();
  EXPECT_FALSE(ran.load());
}

TEST(SyncGate, ATaskDeliveredAfterStopButBeforeTheCallerWokeDoesNotRun) {
  auto gate = std::make_shared<SyncGate>();
  HeldTasks held;
  std::atomic<bool> ran{false};
  auto result =
      std::async(std::launch::async, [&] { return gate->call([&] { ran = true; }, held.post()); });
  held.waitPosted();
  Task task = held.take();
  gate->stop();
  task();  // may come before the caller has seen the stop
  EXPECT_FALSE(result.get());
  EXPECT_FALSE(ran.load());
}

TEST(SyncGate, ACallOnAStoppedGatePostsNothingAndReturnsAtOnce) {
  auto gate = std::make_shared<SyncGate>();
  gate->stop();
  bool posted = false;
  EXPECT_FALSE(gate->call([] {}, [&](Task) { posted = true; }));
  EXPECT_FALSE(posted);
  gate->restart();
  EXPECT_TRUE(gate->call([] {}, [](Task task) { task(); }));
}

TEST(SyncGate, ATaskAlreadyRunningWhenTheQueueStopsIsWaitedFor) {
  auto gate = std::make_shared<SyncGate>();
  HeldTasks held;
  std::promise<void> started, release;
  std::atomic<bool> finished{false};
  auto result = std::async(std::launch::async, [&] {
    return gate->call(
        [&] {
          started.set_value();
          release.get_future().wait();
          finished = true;
        },
        held.post());
  });
  held.waitPosted();
  std::thread queue(held.take());
  started.get_future().wait();
  gate->stop();
  // The caller's references are still in use: it must not have returned.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_TRUE(result.get());
  EXPECT_TRUE(finished.load());
  queue.join();
}

}  // namespace
}  // namespace tavelo
