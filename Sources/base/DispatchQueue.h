#pragma once
// A serial queue: tasks run one at a time in submission order. Production
// queues are AsioQueue (a thread running an io_context, or the caller's thread
// for the main queue); tests use SimQueue on a SimScheduler in virtual time.
// Every method is callable from any thread.

#include <functional>
#include <memory>
#include <string>

#include "base/WorkItem.h"

namespace tavelo {

// A repeating timer created by DispatchQueue::makeTimer. Runs its handler on
// its queue at first deadline, then every interval after it (deadlines are
// first + n * interval: zero leeway, no drift). Cancel stops later firings; the
// queue keeps the timer alive until it is cancelled or the queue ends.
class RepeatingTimer {
 public:
  virtual ~RepeatingTimer() = default;
  virtual void cancel() = 0;
};

class DispatchQueue {
 public:
  using Task = std::function<void()>;
  virtual ~DispatchQueue() = default;

  virtual const std::string& label() const = 0;

  // Posts `task`; returns at once.
  virtual void async(Task task) = 0;

  // Runs `task` on this queue and waits for it. Called from the queue itself it
  // runs inline instead of deadlocking.
  virtual void sync(const Task& task) = 0;

  // Runs `item` after `delaySeconds` unless it has been cancelled by then.
  virtual void asyncAfter(double delaySeconds, WorkItemPtr item) = 0;

  // Convenience: wraps `task` in a new work item, posts it and returns it.
  WorkItemPtr asyncAfter(double delaySeconds, Task task) {
    auto item = std::make_shared<WorkItem>(std::move(task));
    asyncAfter(delaySeconds, item);
    return item;
  }

  // A timer whose first deadline is `firstDelaySeconds` from now and which
  // then repeats every `intervalSeconds`. It is running when returned.
  virtual std::shared_ptr<RepeatingTimer> makeTimer(double firstDelaySeconds,
                                                    double intervalSeconds, Task handler) = 0;

  // True while the calling thread is running a task of this queue.
  virtual bool isCurrent() const = 0;
};

using DispatchQueuePtr = std::shared_ptr<DispatchQueue>;

// Wraps `fn` so that it runs only while `owner` is alive, with a strong
// reference held for the duration of the call.
template <typename T, typename Fn>
auto weakly(const std::shared_ptr<T>& owner, Fn fn) {
  return [weak = std::weak_ptr<T>(owner), fn = std::move(fn)](auto&&... args) {
    if (auto self = weak.lock()) fn(*self, std::forward<decltype(args)>(args)...);
  };
}

}  // namespace tavelo
