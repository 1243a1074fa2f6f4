#pragma once
// A cancellable unit of delayed work. Cancelling is safe from any thread; an
// item cancelled before its deadline never runs. Owners keep the shared_ptr in
// a field (for example `teardown`) so that they can cancel it later.

#include <atomic>
#include <functional>
#include <memory>

namespace tavelo {

class WorkItem {
 public:
  explicit WorkItem(std::function<void()> fn) : fn_(std::move(fn)) {}
  WorkItem(const WorkItem&) = delete;
  WorkItem& operator=(const WorkItem&) = delete;

  void cancel() { cancelled_.store(true, std::memory_order_release); }
  bool isCancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Runs the work unless it was cancelled. Called by the queue it was posted to.
  void perform() {
    if (!isCancelled() && fn_) fn_();
  }

 private:
  std::atomic<bool> cancelled_{false};
  std::function<void()> fn_;
};

using WorkItemPtr = std::shared_ptr<WorkItem>;

}  // namespace tavelo
