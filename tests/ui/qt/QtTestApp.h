#pragma once
// One Qt application object per test process, created before the first test
// and destroyed after the last, plus a bounded wait that spins the event loop
// until a condition holds (the tests' way of letting the main queue run).

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <algorithm>
#include <functional>

namespace tavelo::testing {

// Spins the current thread's event loop until `done()` or `timeoutMs` passed.
// Returns done().
inline bool spinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  QDeadlineTimer deadline(timeoutMs, Qt::PreciseTimer);
  while (!done() && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 10);
  }
  return done();
}

// Spins the event loop for `ms` of real time, for checks that something does
// NOT happen within a span after the thing it waits for has been observed.
inline void spinFor(int ms) {
  QDeadlineTimer deadline(ms, Qt::PreciseTimer);
  while (!deadline.hasExpired()) {
    QCoreApplication::processEvents(
        QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents,
        static_cast<int>(std::max<qint64>(1, deadline.remainingTime())));
  }
}

}  // namespace tavelo::testing
