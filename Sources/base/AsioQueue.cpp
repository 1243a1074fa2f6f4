#include "base/AsioQueue.h"

#include <pthread.h>

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <chrono>

#include "base/TimerGrid.h"

namespace tavelo {
namespace {

std::chrono::steady_clock::duration toDuration(double seconds) {
  if (seconds < 0) seconds = 0;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(seconds));
}

// Keeps re-arming itself against absolute deadlines on the grid, so that a
// late handler neither pushes later firings back nor is followed by a burst of
// the ones it missed.
class AsioTimer final : public RepeatingTimer, public std::enable_shared_from_this<AsioTimer> {
 public:
  AsioTimer(asio::io_context& context, std::chrono::steady_clock::duration interval,
            DispatchQueue::Task handler)
      : timer_(context), interval_(interval), handler_(std::move(handler)) {}

  void start(std::chrono::steady_clock::time_point first) {
    deadline_ = first;
    arm();
  }
  void cancel() override {
    cancelled_.store(true);
    // The timer object belongs to the queue's thread; cancelling it from here
    // would race, so the flag is enough: the next firing sees it and stops.
  }

 private:
  void arm() {
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this()](const std::error_code& ec) {
      if (ec || self->cancelled_.load()) return;
      self->handler_();
      if (self->cancelled_.load()) return;
      self->deadline_ = std::chrono::steady_clock::time_point(
          nextTimerDeadline(self->deadline_.time_since_epoch(), self->interval_,
                            std::chrono::steady_clock::now().time_since_epoch()));
      self->arm();
    });
  }

  asio::steady_timer timer_;
  std::chrono::steady_clock::duration interval_;
  std::chrono::steady_clock::time_point deadline_;
  DispatchQueue::Task handler_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace

AsioQueue::AsioQueue(std::string label, bool ownThread)
    : label_(std::move(label)), state_(std::make_shared<State>()), ownThread_(ownThread) {}

std::shared_ptr<AsioQueue> AsioQueue::create(std::string label) {
  std::shared_ptr<AsioQueue> queue(new AsioQueue(std::move(label), true));
  queue->thread_ = std::thread([state = queue->state_, label = queue->label_] {
    // The queue's label names its thread (cut to the system's 15 characters),
    // so that a thread's load can be told apart in top or /proc.
    pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
    state->runner.store(std::this_thread::get_id());
    state->context.run();
  });
  return queue;
}

std::shared_ptr<AsioQueue> AsioQueue::createOnCaller(std::string label) {
  return std::shared_ptr<AsioQueue>(new AsioQueue(std::move(label), false));
}

AsioQueue::~AsioQueue() {
  state_->syncGate->stop();
  state_->guard.reset();
  state_->context.stop();
  if (thread_.joinable()) {
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the last reference went away inside one of our own tasks
    } else {
      thread_.join();
    }
  }
}

void AsioQueue::async(Task task) { asio::post(state_->context, std::move(task)); }

void AsioQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  state_->syncGate->call(task,
                         [this](Task posted) { asio::post(state_->context, std::move(posted)); });
}

void AsioQueue::asyncAfter(double delaySeconds, WorkItemPtr item) {
  auto timer = std::make_shared<asio::steady_timer>(state_->context, toDuration(delaySeconds));
  timer->async_wait([timer, item = std::move(item)](const std::error_code& ec) {
    if (!ec) item->perform();
  });
}

std::shared_ptr<RepeatingTimer> AsioQueue::makeTimer(double firstDelaySeconds,
                                                     double intervalSeconds, Task handler) {
  auto timer =
      std::make_shared<AsioTimer>(state_->context, toDuration(intervalSeconds), std::move(handler));
  auto first = std::chrono::steady_clock::now() + toDuration(firstDelaySeconds);
  asio::post(state_->context, [timer, first] { timer->start(first); });
  return timer;
}

bool AsioQueue::isCurrent() const { return state_->runner.load() == std::this_thread::get_id(); }

void AsioQueue::run() {
  if (ownThread_) return;
  state_->runner.store(std::this_thread::get_id());
  state_->syncGate->restart();
  state_->context.restart();
  state_->context.run();
  state_->runner.store(std::thread::id{});
}

void AsioQueue::stop() {
  state_->syncGate->stop();
  state_->context.stop();
}

}  // namespace tavelo
