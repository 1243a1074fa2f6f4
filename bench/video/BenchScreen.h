#pragma once
// The X screen the video benchmarks capture: a private headless Xorg with a
// 3120x1440 monitor to the right of the first one, a desktop-like picture on
// it (panel, windows with text) and a window moved by a painter thread at
// about 60 Hz, so that capture and encoding see a busy desktop.

#include <xcb/xcb.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "platform/Capture.h"
#include "platform/Displays.h"
#include "support/HeadlessXorg.h"

namespace tavelo::bench {

class BenchScreen {
 public:
  static BenchScreen& shared();
  ~BenchScreen();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& display() const { return xorg_->display(); }
  pid_t serverPid() const { return xorg_->pid(); }
  // The big monitor's region on the X screen.
  platform::CaptureDisplay monitor() const { return monitor_; }

 private:
  BenchScreen();
  void paintDesktop();
  void paintLoop();

  std::unique_ptr<testing::HeadlessXorg> xorg_;
  std::shared_ptr<platform::Displays> displays_;
  std::unique_ptr<platform::VirtualDisplay> virtualDisplay_;
  platform::CaptureDisplay monitor_;
  xcb_connection_t* connection_ = nullptr;
  std::thread painter_;
  std::atomic<bool> stop_{false};
  bool ok_ = false;
  std::string error_;
};

}  // namespace tavelo::bench
