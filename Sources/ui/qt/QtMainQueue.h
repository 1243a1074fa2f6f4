#pragma once
// The main queue on Qt's event loop. Tasks run on the thread that created the
// queue (the QApplication's thread) while its event loop runs, one at a time in
// submission order, interleaved with the UI's own events. Every method is
// callable from any thread; the queue itself must be created and destroyed on
// the main thread.
//
// sync() from another thread blocks until the main loop has run the task, so
// it needs a running loop: the rule that no other queue waits on the main queue
// (only the main thread waits on others) keeps that from deadlocking.
//
// Delays and timers use Qt's precise timers (millisecond resolution) against
// absolute deadlines on the steady clock: a delay is rounded up to the next
// millisecond, so nothing fires early; a repeating timer keeps the grid
// first + n * interval and, when the loop was busy past several deadlines,
// fires once for all of them (as a dispatch timer source coalesces).

#include <QObject>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "base/DispatchQueue.h"

namespace tavelo {

class QtMainQueue final : public DispatchQueue, public std::enable_shared_from_this<QtMainQueue> {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  using Duration = std::chrono::steady_clock::duration;

  static std::shared_ptr<QtMainQueue> create(std::string label = "main");
  ~QtMainQueue() override;

  const std::string& label() const override { return label_; }
  void async(Task task) override;
  void sync(const Task& task) override;
  void asyncAfter(double delaySeconds, WorkItemPtr item) override;
  using DispatchQueue::asyncAfter;
  std::shared_ptr<RepeatingTimer> makeTimer(double firstDelaySeconds, double intervalSeconds,
                                            Task handler) override;
  bool isCurrent() const override;

  // The object whose thread and event loop run the tasks; Qt code that must
  // run on the main queue (timers, socket notifiers) uses it as context.
  QObject* context() const { return context_; }

  // Starts a precise single-shot Qt timer that calls `fire` at `deadline`.
  // Main thread only.
  void startDeadlineTimer(TimePoint deadline, std::function<void()> fire);

 private:
  explicit QtMainQueue(std::string label);
  std::string label_;
  QObject* context_;  // owned; deleted with the queue
  std::thread::id thread_;
};

// Where a repeating timer fires next after firing for `previous`: the next
// grid point, or, when the loop ran late past it, the last grid point already
// due (so one immediate firing stands for every missed one).
QtMainQueue::TimePoint nextTimerDeadline(QtMainQueue::TimePoint previous,
                                         QtMainQueue::Duration interval,
                                         QtMainQueue::TimePoint now);

}  // namespace tavelo
