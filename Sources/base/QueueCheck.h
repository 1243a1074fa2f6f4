#pragma once
// Confinement checks for queue-bound methods. A method that may only run on
// one queue starts with TAVELO_CHECK_ON(queue); in debug and test builds a
// call from anywhere else names the method and the queue on stderr and
// aborts, so a wrong hop shows up as a failing test, not as a data race that
// happens once a week. Release builds compile the check away.

#include <memory>

#include "base/DispatchQueue.h"

#if !defined(NDEBUG) || defined(TAVELO_QUEUE_CHECKS)
#define TAVELO_CHECK_ON(queue) ::tavelo::checkOnQueue((queue), __func__, __FILE__, __LINE__)
#else
#define TAVELO_CHECK_ON(queue) ((void)0)
#endif

namespace tavelo {

// Aborts unless the calling thread is running a task of `queue`.
void checkOnQueue(const DispatchQueue& queue, const char* function, const char* file, int line);
inline void checkOnQueue(const DispatchQueuePtr& queue, const char* function, const char* file,
                         int line) {
  checkOnQueue(*queue, function, file, line);
}
// For an object that holds its queue weakly: once the queue is gone nothing
// runs on it any more, and there is nothing left to check.
template <typename Queue>
void checkOnQueue(const std::weak_ptr<Queue>& queue, const char* function, const char* file,
                  int line) {
  if (auto strong = queue.lock()) checkOnQueue(*strong, function, file, line);
}

}  // namespace tavelo
