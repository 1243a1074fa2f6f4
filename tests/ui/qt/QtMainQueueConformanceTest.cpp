// The Qt main queue against the shared conformance suite. The test's thread
// is the main thread; waiting means spinning its event loop.
#include <chrono>
#include <thread>

#include "base/DispatchQueueConformance.h"
#include "ui/qt/QtMainQueue.h"
#include "ui/qt/QtTestApp.h"

namespace tavelo::testing {
namespace {

class QtHarness final : public QueueHarness {
 public:
  DispatchQueuePtr queue() override { return queue_; }
  double now() override {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
  double unit() const override { return 0.02; }
  bool runUntil(const std::function<bool()>& done) override { return spinUntil(done, 20000); }
  void block(double seconds) override {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
  }
  void stop() override { queue_->stop(); }
  bool exactTime() const override { return false; }

 private:
  std::shared_ptr<QtMainQueue> queue_ = QtMainQueue::create("main");
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Qt, DispatchQueueConformance, QtHarness);
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, WaitingSyncConformance, QtHarness);

}  // namespace tavelo::testing
