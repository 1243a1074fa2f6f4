#pragma once
// The application for tests: no event loop. It records what the controller
// asked of it, and the test plays the platform's part with the simulate...
// calls, which ask the delegate as the real application would. Main thread
// (the test's thread) only.

#include "platform/Application.h"

namespace tavelo::platform::sim {

class SimApplication final : public Application {
 public:
  void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  void terminate() override {
    ++terminateRequests_;
    if (terminated_) return;
    terminated_ = true;
    if (auto delegate = delegate_.lock()) delegate->applicationWillTerminate();
  }
  void activate() override { ++activations_; }
  void hide() override { ++hides_; }

  // The platform's side.
  void simulateLaunch() {
    if (auto delegate = delegate_.lock()) delegate->applicationDidFinishLaunching();
  }
  // The delegate's answer; false without a delegate.
  bool simulateReopen(bool hasVisibleWindows) {
    auto delegate = delegate_.lock();
    return delegate && delegate->applicationShouldHandleReopen(hasVisibleWindows);
  }
  // Closes the last window: terminates when the delegate says so.
  void simulateLastWindowClosed() {
    auto delegate = delegate_.lock();
    if (delegate && delegate->applicationShouldTerminateAfterLastWindowClosed()) terminate();
  }

  bool terminated() const { return terminated_; }
  int terminateRequests() const { return terminateRequests_; }
  int activations() const { return activations_; }
  int hides() const { return hides_; }

 private:
  std::weak_ptr<ApplicationDelegate> delegate_;
  bool terminated_ = false;
  int terminateRequests_ = 0;
  int activations_ = 0;
  int hides_ = 0;
};

}  // namespace tavelo::platform::sim
