// The asio queue (own thread) against the shared conformance suite.
#include <chrono>
#include <thread>

#include "base/AsioQueue.h"
#include "base/DispatchQueueConformance.h"

namespace tavelo::testing {
namespace {

class AsioHarness final : public QueueHarness {
 public:
  DispatchQueuePtr queue() override { return queue_; }
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  // At 20 ms the suite's shortest timer interval, a quarter unit, is 5 ms, and its delay of 3.5
  // units lasts 70 ms.
  double unit() const override { return 0.02; }
  bool runUntil(const std::function<bool()>& done) override {
    // The queue runs by itself; only the bound is ours.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      // Asked once more, since the condition may have come true between the last check and the
      // clock reading.
      if (std::chrono::steady_clock::now() > giveUp) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Called from inside a task, so the sleep holds up the queue's own thread.
  void block(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  void stop() override { queue_->stop(); }
  bool exactTime() const override { return false; }

 private:
  std::shared_ptr<AsioQueue> queue_ = AsioQueue::create("tavelo.test");
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Asio, DispatchQueueConformance, AsioHarness);
// sync() from another thread waits for this queue, so the stop-while-waiting check applies too.
INSTANTIATE_TYPED_TEST_SUITE_P(Asio, WaitingSyncConformance, AsioHarness);

}  // namespace tavelo::testing
