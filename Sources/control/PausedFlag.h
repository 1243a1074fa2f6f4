#pragma once
// The user's pause, copied for the device bridge's queue: the controller
// writes it on main in togglePause(), the bridge reads it on "tavelo.adb".
// Every access takes the lock. Shared between the controller and the bridge's
// isPaused callback (which holds the flag, not the controller).

#include <mutex>

namespace tavelo {

class PausedFlag {
 public:
  bool value() const {
    std::lock_guard guard(lock_);
    return _v;
  }
  void setValue(bool v) {
    std::lock_guard guard(lock_);
    _v = v;
  }

 private:
  mutable std::mutex lock_;
  bool _v = false;
};

}  // namespace tavelo
