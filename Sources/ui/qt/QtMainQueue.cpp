#include "ui/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <atomic>

#include "base/TimerGrid.h"

namespace tavelo {
namespace {

QtMainQueue::Duration toDuration(double seconds) {
  if (!(seconds > 0)) return QtMainQueue::Duration::zero();
  return std::chrono::duration_cast<QtMainQueue::Duration>(std::chrono::duration<double>(seconds));
}

// A repeating timer's state. `cancelled` is read and written from any thread;
// `timer` and `deadline` belong to the main thread.
class QtTimer final : public RepeatingTimer, public std::enable_shared_from_this<QtTimer> {
 public:
  QtTimer(std::weak_ptr<QtMainQueue> queue, std::shared_ptr<SyncGate> gate,
          QtMainQueue::Duration interval, DispatchQueue::Task handler)
      : queue_(std::move(queue)),
        gate_(std::move(gate)),
        interval_(interval),
        handler_(std::move(handler)) {}

  void start(QtMainQueue& queue, QtMainQueue::TimePoint first) {
    if (cancelled_.load()) return;
    deadline_ = first;
    timer_ = new QTimer(queue.context());
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    // The connection holds the timer, and the QTimer belongs to the queue's
    // context: the timer lives until it is cancelled or the queue ends, even
    // when its creator lets go of it.
    QObject::connect(timer_, &QTimer::timeout, timer_,
                     [self = shared_from_this()] { self->fire(); });
    arm();
  }

  void cancel() override {
    if (cancelled_.exchange(true)) return;
    auto queue = queue_.lock();
    if (!queue) return;  // the queue took its timers with it
    // The QTimer lives on the main thread; dispose of it there, later, so
    // that cancelling from inside the handler is safe too.
    queue->async([self = shared_from_this()] {
      if (self->timer_) self->timer_->deleteLater();
      self->handler_ = nullptr;
    });
  }

 private:
  void arm() {
    auto now = std::chrono::steady_clock::now();
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline_ - now);
    if (wait.count() < 0) wait = std::chrono::milliseconds::zero();
    timer_->start(wait);
  }

  void fire() {
    if (cancelled_.load() || !handler_ || gate_->stopped()) return;
    auto self = shared_from_this();  // the handler may drop the last reference
    handler_();
    if (cancelled_.load() || !timer_) return;
    deadline_ = QtMainQueue::TimePoint(
        nextTimerDeadline(deadline_.time_since_epoch(), interval_,
                          std::chrono::steady_clock::now().time_since_epoch()));
    arm();
  }

  std::weak_ptr<QtMainQueue> queue_;
  std::shared_ptr<SyncGate> gate_;
  QtMainQueue::Duration interval_;
  DispatchQueue::Task handler_;
  std::atomic<bool> cancelled_{false};
  QPointer<QTimer> timer_;
  QtMainQueue::TimePoint deadline_{};
};

}  // namespace

std::shared_ptr<QtMainQueue> QtMainQueue::create(std::string label) {
  return std::shared_ptr<QtMainQueue>(new QtMainQueue(std::move(label)));
}

QtMainQueue::QtMainQueue(std::string label)
    : label_(std::move(label)), context_(new QObject), thread_(std::this_thread::get_id()) {
  context_->setObjectName(QString::fromStdString(label_));
  // Once the loop has ended nobody will run what a worker waits for.
  if (auto* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, context_,
                     [gate = gate_] { gate->stop(); });
}

QtMainQueue::~QtMainQueue() {
  gate_->stop();
  // Deleting the context drops every pending task and timer with it.
  if (isCurrent()) {
    delete context_;
  } else {
    context_->deleteLater();
  }
}

void QtMainQueue::async(Task task) {
  QMetaObject::invokeMethod(
      context_,
      [gate = gate_, task = std::move(task)] {
        if (!gate->stopped()) task();
      },
      Qt::QueuedConnection);
}

void QtMainQueue::sync(const Task& task) {
  if (isCurrent()) {
    task();
    return;
  }
  gate_->call(task, [this](Task posted) {
    QMetaObject::invokeMethod(context_, std::move(posted), Qt::QueuedConnection);
  });
}

void QtMainQueue::stop() { gate_->stop(); }

void QtMainQueue::asyncAfter(double delaySeconds, WorkItemPtr item) {
  // The deadline is fixed now, on the caller's thread; the list's timer is
  // set on the main thread, where it belongs.
  auto deadline = std::chrono::steady_clock::now() + toDuration(delaySeconds);
  {
    std::lock_guard guard(delayedLock_);
    // Equal deadlines keep their posting order: a multimap inserts after its equals.
    delayed_.emplace(deadline, [gate = gate_, item = std::move(item)] {
      if (!gate->stopped()) item->perform();
    });
  }
  if (isCurrent()) {
    armDelayed();
    return;
  }
  async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->armDelayed();
  });
}

void QtMainQueue::armDelayed() {
  if (!delayedTimer_) {
    delayedTimer_ = new QTimer(context_);
    delayedTimer_->setSingleShot(true);
    delayedTimer_->setTimerType(Qt::PreciseTimer);
    QObject::connect(delayedTimer_, &QTimer::timeout, context_, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->runDueDelayed();
    });
  }
  TimePoint earliest;
  {
    std::lock_guard guard(delayedLock_);
    if (delayed_.empty()) {
      delayedTimer_->stop();
      return;
    }
    earliest = delayed_.begin()->first;
  }
  auto wait =
      std::chrono::ceil<std::chrono::milliseconds>(earliest - std::chrono::steady_clock::now());
  if (wait.count() < 0) wait = std::chrono::milliseconds::zero();
  delayedTimer_->start(wait);
}

void QtMainQueue::runDueDelayed() {
  auto self = shared_from_this();  // an item may drop the last reference
  while (true) {
    std::function<void()> fire;
    {
      std::lock_guard guard(delayedLock_);
      if (delayed_.empty() || delayed_.begin()->first > std::chrono::steady_clock::now()) break;
      fire = std::move(delayed_.begin()->second);
      delayed_.erase(delayed_.begin());
    }
    fire();
  }
  armDelayed();
}

std::shared_ptr<RepeatingTimer> QtMainQueue::makeTimer(double firstDelaySeconds,
                                                       double intervalSeconds, Task handler) {
  auto timer = std::make_shared<QtTimer>(weak_from_this(), gate_, toDuration(intervalSeconds),
                                         std::move(handler));
  auto first = std::chrono::steady_clock::now() + toDuration(firstDelaySeconds);
  auto start = [weak = weak_from_this(), timer, first] {
    auto self = weak.lock();
    if (!self) return;
    timer->start(*self, first);
  };
  if (isCurrent()) {
    start();
  } else {
    async(start);
  }
  return timer;
}

bool QtMainQueue::isCurrent() const { return std::this_thread::get_id() == thread_; }

}  // namespace tavelo
