#pragma once
// Virtual time for tests. Every SimQueue made by one SimScheduler shares its
// clock; nothing runs until the test calls runFor/runDue, and then every
// task that is due runs on the test's thread in deadline order (ties in
// posting order). `sync` runs inline. The scheduler is also the Clock of the
// simulation: uptime() is the virtual time, hostTimeNanos() the same instant in
// nanoseconds plus a fixed base.
//
// Posting is thread-safe (a real thread may post into the simulation); running
// is for one thread at a time. A task never takes virtual time unless it says
// so with spend(): that is how a test makes a handler block (a hung adb run,
// a slow capture start), and every task due meanwhile runs late, after it.

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "base/Clock.h"
#include "base/DispatchQueue.h"

namespace tavelo {

class SimQueue;
class SimTimer;

class SimScheduler final : public Clock, public std::enable_shared_from_this<SimScheduler> {
 public:
  static std::shared_ptr<SimScheduler> create(double startUptime = 1000.0);

  std::shared_ptr<SimQueue> makeQueue(std::string label);

  // Runs every task due up to now + seconds (including ones that earlier tasks
  // post inside the span), then leaves the clock at now + seconds (or later,
  // when a task spent past it).
  void runFor(double seconds);
  // The running task takes `seconds` of virtual time: the clock moves on at
  // once and nothing else runs meanwhile. Only from inside a task.
  void spend(double seconds);
  // Runs what is due now without advancing the clock.
  void runDue() { runFor(0); }
  // Time of the next pending task, or a negative value when nothing is pending.
  double nextDeadline() const;
  size_t pendingCount() const;

  double now() const;
  double uptime() const override { return now(); }
  uint64_t hostTimeNanos() const override;

  // The host clock's value at virtual time 0 (tests make it reach realistic
  // magnitudes or wrap). Default 5e12 ns.
  void setHostTimeBase(uint64_t nanos);

 private:
  friend class SimQueue;
  struct Key {
    int64_t dueNanos;
    uint64_t seq;
    bool operator<(const Key& o) const {
      return dueNanos != o.dueNanos ? dueNanos < o.dueNanos : seq < o.seq;
    }
  };
  struct Entry {
    SimQueue* queue;
    std::weak_ptr<SimQueue> owner;
    DispatchQueue::Task task;
  };
  SimScheduler(double startUptime);
  void post(SimQueue* queue, std::weak_ptr<SimQueue> owner, double delaySeconds,
            DispatchQueue::Task task);
  // As post, at the absolute virtual time `dueNanos` (no earlier than now).
  void postAt(SimQueue* queue, std::weak_ptr<SimQueue> owner, int64_t dueNanos,
              DispatchQueue::Task task);
  int64_t nowNanos() const;

  mutable std::mutex mutex_;
  std::multimap<Key, Entry> tasks_;
  uint64_t seq_ = 0;
  int64_t nowNanos_;
  uint64_t hostBase_ = 5'000'000'000'000ULL;
};

class SimQueue final : public DispatchQueue, public std::enable_shared_from_this<SimQueue> {
 public:
  const std::string& label() const override { return label_; }
  void async(Task task) override;
  void sync(const Task& task) override;
  void asyncAfter(double delaySeconds, WorkItemPtr item) override;
  using DispatchQueue::asyncAfter;
  std::shared_ptr<RepeatingTimer> makeTimer(double firstDelaySeconds, double intervalSeconds,
                                            Task handler) override;
  bool isCurrent() const override;

  // The calling thread, while it runs no task of any queue, counts as running
  // this queue: in a simulation the test's thread plays the user, and the
  // user acts on the main queue.
  void adoptCallingThread();

  SimScheduler& scheduler() { return *scheduler_; }

  // Ends the queue as AsioQueue::stop does: after the task running now, none
  // of its pending or later tasks runs, and sync() from outside it returns at
  // once without running its task.
  void stop() { stopped_.store(true); }
  bool stopped() const { return stopped_.load(); }

 private:
  friend class SimScheduler;
  friend class SimTimer;
  SimQueue(std::shared_ptr<SimScheduler> scheduler, std::string label)
      : scheduler_(std::move(scheduler)), label_(std::move(label)) {}
  void runTask(const Task& task);
  // For timers: posting at an absolute virtual time, and reading it.
  void postAt(int64_t dueNanos, Task task);
  int64_t nowNanos() const { return scheduler_->nowNanos(); }

  std::shared_ptr<SimScheduler> scheduler_;
  std::string label_;
  std::atomic<std::thread::id> adopted_{};
  std::atomic<bool> stopped_{false};
};

}  // namespace tavelo
