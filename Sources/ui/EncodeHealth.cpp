/*
 * Times a run of rejected frames from its first failure, so that a brief hiccup yields no error
 * text.
 */
#include "ui/EncodeHealth.h"

namespace tavelo {

void EncodeHealth::record(bool encoded, int32_t status, double now) {
  std::lock_guard lock(mutex_);
  if (encoded) {
    failingSince_.reset();
    return;
  }
  // Only the first failure of a run sets the start: failures at 5.0 and 5.6 are reported from 6.0
  // on.
  if (!failingSince_) failingSince_ = now;
  lastStatus_ = status;
}

void EncodeHealth::reset() {
  std::lock_guard lock(mutex_);
  failingSince_.reset();
  lastStatus_ = 0;
}

std::optional<std::string> EncodeHealth::failure(double now) const {
  std::lock_guard lock(mutex_);
  if (!failingSince_ || now - *failingSince_ < failingAfter) return std::nullopt;
  return "encode gagal " + std::to_string(lastStatus_);
}

}  // namespace tavelo
