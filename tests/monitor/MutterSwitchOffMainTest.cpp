// Preset switches on a real headless Mutter, asked for on a real main queue
// (an AsioQueue of its own thread, which runs its items one by one as the
// program's main does) through ScreenKeeper, as the controller asks: while
// each switch waits for Mutter, every item main runs stays short, and a probe
// posted every 4 ms is answered.
//
// An item's cost is its time on the thread less the time it stood ready in
// the kernel's run queue (from /proc/thread-self/schedstat): a wait for
// Mutter counts, a machine too busy to give main a core does not. The wall
// times are reported beside.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/AsioQueue.h"
#include "monitor/ScreenKeeper.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/MutterBus.h"
#include "support/HeadlessMutter.h"
#include "support/LogCapture.h"
#include "support/Patience.h"

namespace tavelo {
namespace {

using Clock = std::chrono::steady_clock;
using platform::gnome::MutterBus;
using platform::gnome::MutterDisplays;
using tavelo::testing::HeadlessMutter;
using tavelo::testing::LogCapture;

// Nanoseconds the calling thread has stood ready to run, not running.
int64_t runQueueWaitNanos() {
  std::ifstream in("/proc/thread-self/schedstat");
  int64_t onCpu = 0, waiting = 0;
  in >> onCpu >> waiting;
  return waiting;
}

// One item that main ran: when, its wall time, and its cost (wall time less
// run-queue wait).
struct ItemTime {
  Clock::time_point start;
  double wallMs = 0;
  double costMs = 0;
};

// The main queue, with every item it runs timed.
class TimedQueue final : public DispatchQueue {
 public:
  explicit TimedQueue(std::shared_ptr<AsioQueue> queue) : queue_(std::move(queue)) {}

  const std::string& label() const override { return queue_->label(); }
  void async(Task task) override { queue_->async(timed(std::move(task))); }
  void sync(const Task& task) override { queue_->sync(timed(task)); }
  void asyncAfter(double delaySeconds, WorkItemPtr item) override {
    queue_->asyncAfter(delaySeconds, timed([item] { item->perform(); }));
  }
  using DispatchQueue::asyncAfter;
  std::shared_ptr<RepeatingTimer> makeTimer(double first, double interval, Task handler) override {
    return queue_->makeTimer(first, interval, timed(std::move(handler)));
  }
  bool isCurrent() const override { return queue_->isCurrent(); }

  std::vector<ItemTime> items() const {
    std::lock_guard lock(mutex_);
    return items_;
  }

 private:
  Task timed(Task task) {
    return [this, task = std::move(task)] {
      auto start = Clock::now();
      int64_t waitedBefore = runQueueWaitNanos();
      task();
      int64_t waited = runQueueWaitNanos() - waitedBefore;
      double wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
      std::lock_guard lock(mutex_);
      items_.push_back({start, wallMs, wallMs - static_cast<double>(waited) / 1e6});
    };
  }

  std::shared_ptr<AsioQueue> queue_;
  mutable std::mutex mutex_;
  std::vector<ItemTime> items_;
};

TEST(MutterSwitchOffMain, MainAnswersWithinAFrameWhilePresetsSwitch) {
  HeadlessMutter mutter;
  TAVELO_REQUIRE_MUTTER(mutter);
  mutter.exportEnvironment();
  auto bus = MutterBus::connectSession();
  ASSERT_TRUE(bus);
  auto displays = MutterDisplays::create(bus);
  auto asioMain = AsioQueue::create("main");
  auto main = std::make_shared<TimedQueue>(asioMain);
  auto displaysQueue = AsioQueue::create("tavelo.displays");
  std::shared_ptr<ScreenKeeper> keeper;
  main->sync([&] { keeper = ScreenKeeper::create(displays, main, displaysQueue); });

  std::promise<uint32_t> made;
  main->async([&] {
    keeper->create(VirtualScreen::kDefaultAspect, [&](uint32_t id) { made.set_value(id); });
  });
  auto madeFuture = made.get_future();
  ASSERT_EQ(madeFuture.wait_for(tavelo::testing::kPatience), std::future_status::ready)
      << "the monitor was never reported made";
  ASSERT_NE(madeFuture.get(), 0u);

  std::vector<VirtualScreen::Preset> presets;
  main->sync([&] { presets = keeper->presets(); });
  // Every switch Mutter sees: density up and down, a size up and down.
  std::vector<std::string> order = {"besar", "luas", "seimbang", "luas", "besar"};
  double slowestCost = 0, slowestWall = 0, slowestAnswer = 0, longestSwitch = 0;
  size_t probes = 0, itemsDuring = 0;
  for (const auto& key : order) {
    SCOPED_TRACE(key);
    LogCapture log;
    auto preset =
        *std::find_if(presets.begin(), presets.end(), [&](const auto& p) { return p.key == key; });
    std::promise<bool> switched;
    auto switchedFuture = switched.get_future();
    auto askedAt = Clock::now();
    main->async([&] { keeper->apply(preset, [&](bool applied) { switched.set_value(applied); }); });

    // Probes until the switch reports: how long each waited for main.
    std::mutex answersMutex;
    std::vector<double> answers;
    auto deadline = askedAt + tavelo::testing::kPatience;
    while (switchedFuture.wait_for(std::chrono::milliseconds(4)) != std::future_status::ready &&
           Clock::now() < deadline) {
      auto postedAt = Clock::now();
      main->async([&answersMutex, &answers, postedAt] {
        std::lock_guard lock(answersMutex);
        answers.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - postedAt).count());
      });
    }
    ASSERT_EQ(switchedFuture.wait_for(std::chrono::seconds(0)), std::future_status::ready)
        << "the switch never reported";
    auto endedAt = Clock::now();
    EXPECT_TRUE(switchedFuture.get());
    main->sync([] {});  // the last probes have run
    std::string size = std::to_string(preset.width) + "x" + std::to_string(preset.height);
    EXPECT_EQ(log.count("Tavelo: mode " + key + " " + size + " -> 0"), 1);

    double switchMs = std::chrono::duration<double, std::milli>(endedAt - askedAt).count();
    longestSwitch = std::max(longestSwitch, switchMs);
    for (const auto& item : main->items()) {
      if (item.start < askedAt || item.start > endedAt) continue;
      ++itemsDuring;
      slowestCost = std::max(slowestCost, item.costMs);
      slowestWall = std::max(slowestWall, item.wallMs);
      EXPECT_LT(item.costMs, 16.0)
          << "a main item waited while the switch ran (wall " << item.wallMs << " ms)";
    }
    std::lock_guard lock(answersMutex);
    probes += answers.size();
    for (double a : answers) slowestAnswer = std::max(slowestAnswer, a);
  }
  EXPECT_GT(probes, order.size()) << "the switches were too quick to probe";
  std::printf(
      "preset switches: %zu, longest %.1f ms; main items during them: %zu, slowest cost %.2f ms "
      "(wall %.2f ms); probes: %zu, slowest answer %.2f ms\n",
      order.size(), longestSwitch, itemsDuring, slowestCost, slowestWall, probes, slowestAnswer);

  main->sync([&] { keeper->releaseNow(); });
  main->sync([&] { keeper.reset(); });
}

}  // namespace
}  // namespace tavelo
