/*
 * Prints the call site and the expected queue to standard error, then aborts; on the right queue
 * it returns silently.
 */
#include "base/QueueCheck.h"

#include <cstdio>
#include <cstdlib>

namespace tavelo {

void checkOnQueue(const DispatchQueue& queue, const char* function, const char* file, int line) {
  if (queue.isCurrent()) return;
  std::fprintf(stderr, "%s:%d: %s must run on queue \"%s\"\n", file, line, function,
               queue.label().c_str());
  std::fflush(stderr);
  std::abort();
}

}  // namespace tavelo
