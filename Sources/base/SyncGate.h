#pragma once
// The waiting half of DispatchQueue::sync for a queue whose tasks run on a
// thread other than the caller's (AsioQueue, QtMainQueue), together with the
// rule for a queue that stops: a sync on a stopped queue does not run its task
// and returns at once, and a sync still waiting when the queue stops gives its
// task up and returns. A task that has already started is waited for, since
// the caller's references must outlive it.
//
// Thread-safe. The queue holds the gate in a shared_ptr and every task it
// posts holds it too, so that a task delivered after its queue has gone still
// finds the gate.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace tavelo {

class SyncGate : public std::enable_shared_from_this<SyncGate> {
 public:
  using Task = std::function<void()>;

  // Hands a task to `post` that runs `task` on the queue, and waits until it
  // has run (true) or until the queue has stopped before it started (false).
  bool call(const Task& task, const std::function<void(Task)>& post);

  // The queue has stopped: waiting calls whose task has not started return,
  // and later calls return at once. Tasks given up this way never run, even
  // if the queue runs again.
  void stop();
  // The queue runs again (a caller-run queue whose loop is entered anew).
  void restart();
  bool stopped() const { return stopped_.load(std::memory_order_acquire); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<bool> stopped_{false};  // written under mutex_
};

}  // namespace tavelo
