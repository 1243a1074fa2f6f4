// Preset switches on a real headless Mutter, asked for on a real main queue
// (an AsioQueue of its own thread, which runs its items one by one as the
// program's main does) through ScreenKeeper, as the controller asks: while
// each switch waits for Mutter, every item main runs stays short, and a probe
// posted every 4 ms is answered.
//
// What is judged is an item's wait: its wall time less its time on a CPU and
// less the time it stood ready in the kernel's run queue (both from
// /proc/thread-self/schedstat), that is the time main slept inside the item:
// a call that waits for Mutter's answer, a lock that the displays queue
// holds. A machine too busy to give main a core, or slow enough that the
// item's own work takes longer (sanitizers, a load of 40), is not main
// waiting; its CPU and wall times are reported beside.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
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

// Nanoseconds the calling thread has run on a CPU, and stood ready to run
// without running. Read without a path lookup or a stream: opening a /proc
// file on a busy machine may itself sleep for milliseconds, which would be
// counted as the item's wait. The CPU time comes from the thread's clock,
// which is exact; schedstat's own CPU field lags by up to a scheduler tick.
struct ThreadTimes {
  int64_t onCpu = 0;
  int64_t ready = 0;
};
ThreadTimes threadTimes() {
  thread_local int fd = ::open("/proc/thread-self/schedstat", O_RDONLY | O_CLOEXEC);
  ThreadTimes t;
  timespec cpu{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
  t.onCpu = static_cast<int64_t>(cpu.tv_sec) * 1'000'000'000 + cpu.tv_nsec;
  char text[96] = {};
  if (fd >= 0 && ::pread(fd, text, sizeof text - 1, 0) > 0) {
    long long onCpu = 0, ready = 0;
    if (std::sscanf(text, "%lld %lld", &onCpu, &ready) == 2) t.ready = ready;
  }
  return t;
}

// One item that main ran: when, its wall and CPU times, and its wait (see
// above).
struct ItemTime {
  Clock::time_point start;
  double wallMs = 0;
  double cpuMs = 0;
  double waitMs = 0;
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
      // The clock inside the reads: their own time is not the item's.
      ThreadTimes before = threadTimes();
      auto start = Clock::now();
      task();
      auto end = Clock::now();
      ThreadTimes after = threadTimes();
      double wallMs = std::chrono::duration<double, std::milli>(end - start).count();
      double cpuMs = static_cast<double>(after.onCpu - before.onCpu) / 1e6;
      double readyMs = static_cast<double>(after.ready - before.ready) / 1e6;
      std::lock_guard lock(mutex_);
      items_.push_back({start, wallMs, cpuMs, wallMs - cpuMs - readyMs});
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
  double longestWait = 0, slowestCpu = 0, slowestWall = 0, slowestAnswer = 0, longestSwitch = 0;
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
      longestWait = std::max(longestWait, item.waitMs);
      slowestCpu = std::max(slowestCpu, item.cpuMs);
      slowestWall = std::max(slowestWall, item.wallMs);
      EXPECT_LT(item.waitMs, 16.0) << "a main item waited while the switch ran (wall "
                                   << item.wallMs << " ms, on a CPU " << item.cpuMs << " ms)";
    }
    std::lock_guard lock(answersMutex);
    probes += answers.size();
    for (double a : answers) slowestAnswer = std::max(slowestAnswer, a);
  }
  EXPECT_GT(probes, order.size()) << "the switches were too quick to probe";
  std::printf(
      "preset switches: %zu, longest %.1f ms; main items during them: %zu, longest wait %.2f ms, "
      "most CPU %.2f ms, slowest wall %.2f ms; probes: %zu, slowest answer %.2f ms\n",
      order.size(), longestSwitch, itemsDuring, longestWait, slowestCpu, slowestWall, probes,
      slowestAnswer);

  main->sync([&] { keeper->releaseNow(); });
  main->sync([&] { keeper.reset(); });
}

}  // namespace
}  // namespace tavelo
