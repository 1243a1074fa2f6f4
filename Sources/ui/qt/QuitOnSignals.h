#pragma once
// Turns SIGINT and SIGTERM into a call on the main thread: the signal
// handler only writes a byte to a pipe (all it may safely do), and a socket
// notifier on the event loop reads it and calls `onSignal`, so that a signal
// quits the way the menus do. One instance per process; the previous
// handlers come back when it is destroyed.
//
// Main thread only (construction, destruction and the callback).

#include <QSocketNotifier>
#include <csignal>
#include <functional>
#include <memory>

namespace tavelo {

class QuitOnSignals {
 public:
  explicit QuitOnSignals(std::function<void(int signal)> onSignal);
  ~QuitOnSignals();
  QuitOnSignals(const QuitOnSignals&) = delete;
  QuitOnSignals& operator=(const QuitOnSignals&) = delete;

  // False when the pipe or the handlers could not be set up.
  bool ok() const { return notifier_ != nullptr; }

 private:
  std::function<void(int)> onSignal_;
  int fds_[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> notifier_;
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

}  // namespace tavelo
