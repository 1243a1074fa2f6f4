#pragma once
// A serial queue: tasks run one at a time in submission order. Production
// queues are AsioQueue (a thread running an io_context, or the caller's thread
// for the headless main queue) and QtMainQueue (the main queue on Qt's event
// loop); tests use SimQueue on a SimScheduler in virtual time. The three keep
// the same rules, checked by one conformance suite
// (tests/base/DispatchQueueConformance.h). Every method is callable from any
// thread.
//
// A queue stops when its owner ends it (AsioQueue::stop, QtMainQueue::stop or
// the end of the Qt application's loop, SimQueue::stop): once the task running
// at that moment returns, nothing more of it runs (until a caller-run
// AsioQueue is run() again), and no caller is left waiting on it (see sync).

#include <functional>
#include <memory>
#include <string>

#include "base/WorkItem.h"

namespace tavelo {

// A repeating timer created by DispatchQueue::makeTimer. Runs its handler on
// its queue at its first deadline, then on the grid first + n * interval (zero
// leeway, no drift, never before a deadline; intervals under a millisecond are
// held at one). A firing that ran late, because its handler blocked or the
// queue was busy with other tasks, is followed by the first grid deadline
// after the moment its handler returned: the deadlines missed in between are
// skipped, never run back to back (one reached exactly as the handler returns
// counts as missed; see nextTimerDeadline in base/TimerGrid.h). So a poll
// whose handler hung for five intervals polls once more on the grid, not five
// times in a row.
//
// cancel() is callable from any thread, the handler included: a firing that
// has already started finishes, no later one starts. The queue keeps the timer
// alive until it is cancelled or the queue ends.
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
  // runs inline instead of deadlocking. On a stopped queue it does not run
  // `task` and returns at once; a call still waiting when the queue stops
  // gives its task up and returns (a task that has started is waited for).
  // So while a queue may be stopping, a return does not prove the task ran.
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

  // True while the calling thread is running a task of this queue. The Qt main
  // queue counts its whole thread: UI callbacks run on the main queue too.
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
