#pragma once
// A workspace for tests: records every link it is asked to open and answers
// with a settable result. Thread-safe.

#include <mutex>
#include <vector>

#include "platform/Workspace.h"

namespace tavelo::platform::sim {

class SimWorkspace final : public Workspace {
 public:
  bool openURL(const std::string& url) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(url);
    return result_;
  }
  std::vector<std::string> opened() const {
    std::lock_guard lock(mutex_);
    return opened_;
  }
  void setResult(bool result) {
    std::lock_guard lock(mutex_);
    result_ = result;
  }
  // What missingProgramHint answers (for every URL).
  void setMissingProgramHint(std::string hint) {
    std::lock_guard lock(mutex_);
    hint_ = std::move(hint);
  }
  std::string missingProgramHint(const std::string&) const override {
    std::lock_guard lock(mutex_);
    return hint_;
  }
  // As openURL would answer now.
  bool canOpen(const std::string&) const override {
    std::lock_guard lock(mutex_);
    return result_;
  }
  bool launchesAtLogin() const override {
    std::lock_guard lock(mutex_);
    return atLogin_;
  }
  bool setLaunchesAtLogin(bool on) override {
    std::lock_guard lock(mutex_);
    if (!loginWritable_) return false;
    atLogin_ = on;
    return true;
  }
  // false: the autostart entry cannot be written or removed.
  void setLoginWritable(bool writable) {
    std::lock_guard lock(mutex_);
    loginWritable_ = writable;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> opened_;
  bool result_ = true;
  std::string hint_;
  bool atLogin_ = false;
  bool loginWritable_ = true;
};

}  // namespace tavelo::platform::sim
