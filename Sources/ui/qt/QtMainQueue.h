#pragma once
// The main queue on Qt's event loop. Tasks run on the thread that created the
// queue (the QApplication's thread) while its event loop runs, one at a time in
// submission order, interleaved with the UI's own events. Every method is
// callable from any thread; the queue itself must be created and destroyed on
// the main thread.
//
// sync() from another thread blocks until the main loop has run the task, so
// it needs a running loop: the rule that no other queue waits on the main queue
// (only the main thread waits on others) keeps that from deadlocking. The
// queue stops with stop() or when the application's loop quits (its
// aboutToQuit): from then on nothing of it runs and sync() from another thread
// returns without running its task, so a worker thread that syncs onto the
// main queue during shutdown is not left hanging.
//
// Delays and timers use Qt's precise timers (millisecond resolution) against
// absolute deadlines on the steady clock: a delay is rounded up to the next
// millisecond, so nothing fires early; a repeating timer keeps the rule of
// DispatchQueue.h (the grid first + n * interval, missed deadlines skipped).
// Delayed items wait in one list ordered by deadline, whichever thread posted
// them, under one Qt timer set for the earliest: items that are all overdue
// when the loop comes back still run in deadline order.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "base/DispatchQueue.h"
#include "base/SyncGate.h"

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

  // Stops the queue (see above). Any thread.
  void stop();

  // The object whose thread and event loop run the tasks; Qt code that must
  // run on the main queue (timers, socket notifiers) uses it as context.
  QObject* context() const { return context_; }

 private:
  explicit QtMainQueue(std::string label);
  // Sets the delayed items' timer for the earliest deadline. Main thread.
  void armDelayed();
  // Runs every delayed item that is due, earliest first. Main thread.
  void runDueDelayed();

  // Delayed items by deadline, then by posting order; any thread, under the lock.
  std::mutex delayedLock_;
  std::multimap<TimePoint, std::function<void()>> delayed_;
  QPointer<QTimer> delayedTimer_;  // main thread; a child of context_
  std::string label_;
  QObject* context_;  // owned; deleted with the queue
  std::thread::id thread_;
  // Shared with every task in flight, which checks it before running.
  std::shared_ptr<SyncGate> gate_ = std::make_shared<SyncGate>();
};

}  // namespace tavelo
