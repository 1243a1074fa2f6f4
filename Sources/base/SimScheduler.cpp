/*
 * Runs the tasks of simulated queues in virtual time, from one ordered map that the queues of a
 * scheduler share. Posting, whether by async, asyncAfter or a timer, adds an entry keyed by due
 * time and sequence number; runFor takes entries out in that order, moves the clock up to each and
 * hands the task to its queue's runTask. The mutex guards map, clock and counter but is released
 * while a task runs, so a task may itself post, spend time or read the clock.
 */
#include "base/SimScheduler.h"

#include <chrono>
#include <cmath>
#include <vector>

#include "base/TimerGrid.h"

namespace tavelo {
namespace {

// Rounds to the nearest nanosecond instead of truncating, so a decimal fraction that a double
// holds slightly low does not lose one.
int64_t toNanos(double seconds) { return static_cast<int64_t>(std::llround(seconds * 1e9)); }

// The queues whose tasks are running on this thread, innermost last; sync()
// from one sim queue onto another nests.
thread_local std::vector<const SimQueue*> runningQueues;

}  // namespace

// Keeps its deadlines on the grid in whole virtual nanoseconds, so that the
// edges of the timer rule are exact.
class SimTimer final : public RepeatingTimer, public std::enable_shared_from_this<SimTimer> {
 public:
  SimTimer(std::weak_ptr<SimQueue> queue, int64_t intervalNanos, DispatchQueue::Task handler)
      : queue_(std::move(queue)), interval_(intervalNanos), handler_(std::move(handler)) {}

  void start(int64_t firstNanos) {
    deadline_ = firstNanos;
    arm();
  }
  void cancel() override { cancelled_ = true; }

 private:
  void arm() {
    auto queue = queue_.lock();
    if (!queue || cancelled_) return;
    // The pending firing holds the timer, so that it lives until cancelled or
    // until its queue is gone, as the production timer does.
    queue->postAt(deadline_, [self = shared_from_this()] {
      if (self->cancelled_) return;
      self->handler_();
      auto queue = self->queue_.lock();
      // Checked again because the handler may have cancelled its own timer.
      if (!queue || self->cancelled_) return;
      // The clock is read after the handler, so time it spent counts: with a deadline at 10 s, an
      // interval of 1 s and spend(2.5), now is 12.5 s and the next firing is at 13 s.
      self->deadline_ = nextTimerDeadline(std::chrono::nanoseconds(self->deadline_),
                                          std::chrono::nanoseconds(self->interval_),
                                          std::chrono::nanoseconds(queue->nowNanos()))
                            .count();
      self->arm();
    });
  }

  // Weak because a pending firing sits in the scheduler, which the queue keeps alive; a strong
  // reference would close a cycle.
  std::weak_ptr<SimQueue> queue_;
  int64_t interval_;
  int64_t deadline_ = 0;
  DispatchQueue::Task handler_;
  std::atomic<bool> cancelled_{false};
};

SimScheduler::SimScheduler(double startUptime) : nowNanos_(toNanos(startUptime)) {}

std::shared_ptr<SimScheduler> SimScheduler::create(double startUptime) {
  return std::shared_ptr<SimScheduler>(new SimScheduler(startUptime));
}

std::shared_ptr<SimQueue> SimScheduler::makeQueue(std::string label) {
  return std::shared_ptr<SimQueue>(new SimQueue(shared_from_this(), std::move(label)));
}

void SimScheduler::post(SimQueue* queue, std::weak_ptr<SimQueue> owner, double delaySeconds,
                        DispatchQueue::Task task) {
  std::lock_guard lock(mutex_);
  int64_t due = nowNanos_ + std::max<int64_t>(0, toNanos(delaySeconds));
  tasks_.emplace(Key{due, seq_++}, Entry{queue, std::move(owner), std::move(task)});
}

void SimScheduler::postAt(SimQueue* queue, std::weak_ptr<SimQueue> owner, int64_t dueNanos,
                          DispatchQueue::Task task) {
  std::lock_guard lock(mutex_);
  tasks_.emplace(Key{std::max(dueNanos, nowNanos_), seq_++},
                 Entry{queue, std::move(owner), std::move(task)});
}

void SimScheduler::spend(double seconds) {
  std::lock_guard lock(mutex_);
  nowNanos_ += std::max<int64_t>(0, toNanos(seconds));
}

int64_t SimScheduler::nowNanos() const {
  std::lock_guard lock(mutex_);
  return nowNanos_;
}

void SimScheduler::runFor(double seconds) {
  int64_t end;
  {
    std::lock_guard lock(mutex_);
    // Fixed before the loop, so spend() does not widen the span: runFor(2) at 1000 s ends at 1002
    // s, and if a task spends up to 1006 s, one due at 1003 s still waits for the next run.
    end = nowNanos_ + std::max<int64_t>(0, toNanos(seconds));
  }
  for (;;) {
    Entry entry;
    {
      std::lock_guard lock(mutex_);
      auto it = tasks_.begin();
      if (it == tasks_.end() || it->first.dueNanos > end) break;
      // An earlier task may have spent past this due time; the clock must not go back.
      nowNanos_ = std::max(nowNanos_, it->first.dueNanos);
      entry = std::move(it->second);
      tasks_.erase(it);
    }
    // A task whose queue is gone or stopped is dropped, as a destroyed or
    // stopped production queue would.
    auto queue = entry.owner.lock();
    if (queue && !queue->stopped()) queue->runTask(entry.task);
  }
  std::lock_guard lock(mutex_);
  nowNanos_ = std::max(nowNanos_, end);
}

double SimScheduler::nextDeadline() const {
  std::lock_guard lock(mutex_);
  if (tasks_.empty()) return -1;
  return static_cast<double>(tasks_.begin()->first.dueNanos) / 1e9;
}

size_t SimScheduler::pendingCount() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

double SimScheduler::now() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(nowNanos_) / 1e9;
}

uint64_t SimScheduler::hostTimeNanos() const {
  std::lock_guard lock(mutex_);
  // With the defaults, an uptime of 1000 s gives 5e12 + 1e12 = 6e12 ns.
  return hostBase_ + static_cast<uint64_t>(nowNanos_);
}

void SimScheduler::setHostTimeBase(uint64_t nanos) {
  std::lock_guard lock(mutex_);
  hostBase_ = nanos;
}

void SimQueue::runTask(const Task& task) {
  runningQueues.push_back(this);
  task();
  runningQueues.pop_back();
}

void SimQueue::async(Task task) { scheduler_->post(this, weak_from_this(), 0, std::move(task)); }

void SimQueue::sync(const Task& task) {
  // A task already running on a stopped queue may still sync onto it inline.
  if (stopped() && !isCurrent()) return;
  runTask(task);
}

void SimQueue::postAt(int64_t dueNanos, Task task) {
  scheduler_->postAt(this, weak_from_this(), dueNanos, std::move(task));
}

void SimQueue::asyncAfter(double delaySeconds, WorkItemPtr item) {
  // Cancelling the item leaves its entry in the map, counted by pendingCount until it falls due.
  scheduler_->post(this, weak_from_this(), delaySeconds,
                   [item = std::move(item)] { item->perform(); });
}

std::shared_ptr<RepeatingTimer> SimQueue::makeTimer(double firstDelaySeconds,
                                                    double intervalSeconds, Task handler) {
  auto timer =
      std::make_shared<SimTimer>(weak_from_this(), toNanos(intervalSeconds), std::move(handler));
  timer->start(scheduler_->nowNanos() + std::max<int64_t>(0, toNanos(firstDelaySeconds)));
  return timer;
}

bool SimQueue::isCurrent() const {
  if (runningQueues.empty()) return adopted_.load() == std::this_thread::get_id();
  // Only the innermost queue counts: while A syncs onto B, A is not current.
  return runningQueues.back() == this;
}

void SimQueue::adoptCallingThread() { adopted_.store(std::this_thread::get_id()); }

}  // namespace tavelo
