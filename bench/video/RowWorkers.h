#pragma once
// Helper threads that convert bands of a picture beside the benchmark's
// capture thread, so that a frame's conversion is spread over two CPUs.
// post() hands a job to the next helper (round robin, each helper runs its
// jobs in order); wait() returns once every job posted so far has run. The
// jobs must not touch what the caller works on meanwhile. Owned by one
// thread, which alone calls post() and wait(); the helpers end with the
// object (after running what was posted).

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavelo::bench {

class RowWorkers {
 public:
  explicit RowWorkers(int helpers);
  ~RowWorkers();
  RowWorkers(const RowWorkers&) = delete;
  RowWorkers& operator=(const RowWorkers&) = delete;

  int helpers() const { return static_cast<int>(threads_.size()); }
  void post(std::function<void()> job);
  void wait();

 private:
  struct Lane {
    std::deque<std::function<void()>> jobs;
  };
  void run(size_t lane);

  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable done_;
  std::vector<Lane> lanes_;
  size_t unfinished_ = 0;
  size_t next_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace tavelo::bench
