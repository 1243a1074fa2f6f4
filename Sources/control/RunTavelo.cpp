/*
 * Builds the controller on the desktop platform and runs it without a toolkit. The headless run
 * claims the desktop first, wires queue, application and controller together, then stays in the
 * main loop until terminate() stops it. The application holds its delegate weakly, so the
 * controller lives only as long as the caller keeps the returned pointer.
 */
#include "control/RunTavelo.h"

#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "base/AsioQueue.h"
#include "base/Log.h"
#include "monitor/VirtualScreen.h"
#include "platform/desktop/DesktopPlatform.h"
#include "platform/linux/PosixProcesses.h"

namespace tavelo {

namespace {

// The application object without a toolkit: the loop is the main queue's.
// Main thread only.
class HeadlessApplication final : public platform::Application {
 public:
  explicit HeadlessApplication(std::shared_ptr<AsioQueue> main) : main_(std::move(main)) {}
  void setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) override {
    delegate_ = std::move(delegate);
  }
  void terminate() override {
    if (terminated_) return;
    // Set before the delegate is called, so a nested or repeated terminate() returns at once. The
    // loop is stopped only after the delegate has had its turn.
    terminated_ = true;
    if (auto delegate = delegate_.lock()) delegate->applicationWillTerminate();
    main_->stop();
  }
  void activate() override {}
  void hide() override {}
  void launch() {
    if (auto delegate = delegate_.lock()) delegate->applicationDidFinishLaunching();
  }

 private:
  std::shared_ptr<AsioQueue> main_;
  std::weak_ptr<platform::ApplicationDelegate> delegate_;
  bool terminated_ = false;
};

}  // namespace

std::shared_ptr<AppController> makeTavelo(TaveloParts parts) {
  // Copied because the pointer in parts is moved into the platform below, while setDelegate still
  // needs it.
  auto application = parts.application;
  auto desktop = platform::makeDesktopPlatform({
      .mainQueue = std::move(parts.mainQueue),
      .settings = std::move(parts.settings),
      .application = std::move(parts.application),
      .session = std::move(parts.session),
      .monitorName = VirtualScreen::monitorName,
  });
  if (parts.desktopNotice) *parts.desktopNotice = desktop.notice;
  auto controller = AppController::create(std::move(desktop.platform));
  application->setDelegate(controller);
  return controller;
}

int runTavelo() {
  std::string refusal;
  // Declared before the queue and the controller, so it is destroyed after them.
  auto owner = platform::claimDesktop({}, refusal);
  if (!owner) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    NSLog(refusal);
    flushLog();
    return 1;
  }
  auto main = AsioQueue::createOnCaller("main");
  auto application = std::make_shared<HeadlessApplication>(main);
  auto controller = makeTavelo(
      {.mainQueue = main,
       .settings = std::make_unique<MemorySettingsStore>(),
       .application = application,
       .session = platform::probeSession(std::getenv("DISPLAY"), std::getenv("WAYLAND_DISPLAY"))});
  // Quitting by signal goes the way of the menu's quit: the monitor is
  // released before the process ends.
  asio::signal_set signals(main->context(), SIGINT, SIGTERM);
  // The wait is one-shot, and cancelling it reports an error, which must not count as a request to
  // quit.
  signals.async_wait([&](const std::error_code& error, int) {
    if (!error) application->terminate();
  });
  // Queued ahead of run(), so that launching happens inside the running loop.
  main->async([&] { application->launch(); });
  main->run();
  signals.cancel();
  platform::linux::PosixProcesses::endRunning();
  flushLog();
  return 0;
}

}  // namespace tavelo
