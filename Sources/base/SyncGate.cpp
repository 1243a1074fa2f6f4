#include "base/SyncGate.h"

namespace tavelo {
namespace {

enum class Step { queued, running, done, givenUp };

}  // namespace

bool SyncGate::call(const Task& task, const std::function<void(Task)>& post) {
  if (stopped()) return false;
  // Guarded by mutex_; shared with the posted task, which may outlive this
  // call when the queue stopped before reaching it.
  auto step = std::make_shared<Step>(Step::queued);
  post([gate = shared_from_this(), step, &task] {
    {
      std::lock_guard lock(gate->mutex_);
      if (*step == Step::givenUp) return;  // `task` is gone with its caller
      if (gate->stopped()) {
        // Delivered after all, by a loop that still ran: a stopped queue runs
        // nothing more.
        *step = Step::givenUp;
        gate->changed_.notify_all();
        return;
      }
      *step = Step::running;
    }
    task();
    {
      std::lock_guard lock(gate->mutex_);
      *step = Step::done;
    }
    gate->changed_.notify_all();
  });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] {
    return *step == Step::done || *step == Step::givenUp || (stopped() && *step == Step::queued);
  });
  if (*step == Step::done) return true;
  *step = Step::givenUp;
  return false;
}

void SyncGate::stop() {
  {
    std::lock_guard lock(mutex_);
    stopped_.store(true, std::memory_order_release);
  }
  changed_.notify_all();
}

void SyncGate::restart() {
  std::lock_guard lock(mutex_);
  stopped_.store(false, std::memory_order_release);
}

}  // namespace tavelo
