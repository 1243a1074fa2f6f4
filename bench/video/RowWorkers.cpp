/*
 * Runs jobs on a fixed set of threads under one mutex: post() fills the lanes in turn and counts
 * each job in unfinished_, run() drains one lane, and wait() sleeps until the count is back at
 * zero.
 */
#include "RowWorkers.h"

#include <algorithm>

namespace tavelo::bench {

RowWorkers::RowWorkers(int helpers) : lanes_(static_cast<size_t>(std::max(0, helpers))) {
  for (size_t lane = 0; lane < lanes_.size(); ++lane) {
    threads_.emplace_back([this, lane] { run(lane); });
  }
}

RowWorkers::~RowWorkers() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  work_.notify_all();
  for (auto& t : threads_) t.join();
}

void RowWorkers::post(std::function<void()> job) {
  if (lanes_.empty()) {
    job();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    lanes_[next_].jobs.push_back(std::move(job));
    next_ = (next_ + 1) % lanes_.size();
    ++unfinished_;
  }
  // All are woken because the helpers share one condition; a single wake-up could go to a helper
  // whose lane is empty.
  work_.notify_all();
}

void RowWorkers::wait() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [&] { return unfinished_ == 0; });
}

void RowWorkers::run(size_t lane) {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [&] { return stopping_ || !lanes_[lane].jobs.empty(); });
    if (lanes_[lane].jobs.empty()) return;  // stopping, and nothing left to run
    auto job = std::move(lanes_[lane].jobs.front());
    lanes_[lane].jobs.pop_front();
    lock.unlock();
    job();
    lock.lock();
    if (--unfinished_ == 0) done_.notify_all();
  }
}

}  // namespace tavelo::bench
