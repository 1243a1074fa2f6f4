// The simulated queue against the shared conformance suite, in virtual time:
// here the suite also checks the exact instants.
#include <chrono>
#include <thread>

#include "base/DispatchQueueConformance.h"
#include "base/SimScheduler.h"

namespace tavelo::testing {
namespace {

class SimHarness final : public QueueHarness {
 public:
  DispatchQueuePtr queue() override { return queue_; }
  double now() override { return scheduler_->now(); }
  double unit() const override { return 1.0; }
  bool runUntil(const std::function<bool()>& done) override {
    // Runs one deadline at a time, so that a condition met at one instant is
    // seen there; when nothing is pending, another thread may still post or
    // finish, so wait for it in real time, within a bound.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
      const double next = scheduler_->nextDeadline();
      if (next >= 0) {
        scheduler_->runFor(std::max(0.0, next - scheduler_->now()));
        continue;
      }
      if (std::chrono::steady_clock::now() > giveUp) return done();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  void block(double seconds) override { scheduler_->spend(seconds); }
  void stop() override { queue_->stop(); }
  bool exactTime() const override { return true; }

 private:
  std::shared_ptr<SimScheduler> scheduler_ = SimScheduler::create();
  std::shared_ptr<SimQueue> queue_ = scheduler_->makeQueue("tavelo.test");
};

}  // namespace

INSTANTIATE_TYPED_TEST_SUITE_P(Sim, DispatchQueueConformance, SimHarness);
// The simulation runs a sync from another thread inline: it never waits, so
// the waiting sync's rules are not its.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WaitingSyncConformance);

}  // namespace tavelo::testing
