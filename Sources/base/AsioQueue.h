#pragma once
// Production serial queue on an asio::io_context. `create` starts a thread of
// its own that runs the context until the queue is destroyed; `createOnCaller`
// makes a queue whose context runs on whichever thread calls `run()` (the main
// queue before the UI moves it onto Qt's loop). Sockets that belong to a queue
// use `context()` so that their completions run as tasks of that queue.

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "base/DispatchQueue.h"
#include "base/SyncGate.h"

namespace tavelo {

class AsioQueue final : public DispatchQueue, public std::enable_shared_from_this<AsioQueue> {
 public:
  static std::shared_ptr<AsioQueue> create(std::string label);
  static std::shared_ptr<AsioQueue> createOnCaller(std::string label);
  ~AsioQueue() override;

  const std::string& label() const override { return label_; }
  void async(Task task) override;
  void sync(const Task& task) override;
  void asyncAfter(double delaySeconds, WorkItemPtr item) override;
  using DispatchQueue::asyncAfter;
  std::shared_ptr<RepeatingTimer> makeTimer(double firstDelaySeconds, double intervalSeconds,
                                            Task handler) override;
  bool isCurrent() const override;

  asio::io_context& context() { return state_->context; }

  // For a queue made by createOnCaller: runs tasks on the calling thread until
  // stop(); a later run() starts it again. Returns at once for a queue with
  // its own thread.
  void run();
  // Ends run() (or the own thread, for good) after the task that is running
  // now. From then on the queue counts as stopped (see DispatchQueue::sync).
  void stop();

 private:
  // Shared with the queue's thread, so that a queue whose last reference goes
  // away inside one of its own tasks leaves the context alive until that
  // thread has unwound.
  struct State {
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> guard{
        asio::make_work_guard(context)};
    std::atomic<std::thread::id> runner{};
    std::shared_ptr<SyncGate> syncGate = std::make_shared<SyncGate>();
  };
  AsioQueue(std::string label, bool ownThread);
  std::string label_;
  std::shared_ptr<State> state_;
  std::thread thread_;
  bool ownThread_;
};

}  // namespace tavelo
