#include "control/RunTavelo.h"

#include <asio/signal_set.hpp>
#include <csignal>
#include <cstdio>

#include "base/AsioQueue.h"
#include "base/Log.h"
#include "monitor/VirtualScreen.h"
#include "platform/DesktopPlatform.h"
#include "platform/linux/DisplaysX11Leftovers.h"
#include "platform/linux/PosixProcesses.h"
#include "platform/linux/X11HeldButtons.h"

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

namespace {

// An earlier Tavelo that was killed could not take its monitor down; its
// output, modes and monitor entry would stay beside the new monitor.
void removeLeftoversOfAnEarlierRun(const std::string& displayName) {
  auto gone = platform::linux::removeLeftovers(displayName, VirtualScreen::monitorName);
  if (gone.empty()) return;
  std::string what;
  for (const auto& output : gone.outputs) what += (what.empty() ? "output " : ", output ") + output;
  if (gone.modes > 0) what += (what.empty() ? "" : ", ") + std::to_string(gone.modes) + " mode";
  if (gone.monitorEntry)
    what += (what.empty() ? "monitor \"" : ", monitor \"") +
            std::string(VirtualScreen::monitorName) + "\"";
  NSLog("Tavelo: sisa Tavelo sebelumnya dihapus: " + what);
}

// A Tavelo killed during a drag left its button pressed on the server.
void releaseButtonsOfAnEarlierRun(const std::string& displayName) {
  for (int button : platform::linux::releaseHeldButtons(displayName))
    NSLog("Tavelo: tombol mouse " + std::to_string(button) + " yang masih tertahan dilepas");
}

}  // namespace

std::unique_ptr<DesktopOwner> claimDesktop(const std::string& displayName, std::string& refusal) {
  auto owner = std::make_unique<DesktopOwner>();
  owner->display = std::make_unique<platform::linux::X11DisplayOwner>(displayName);
  if (owner->display->outcome() == platform::linux::X11DisplayOwner::Outcome::heldByAnother) {
    refusal = owner->display->refusalLine();
    return nullptr;
  }
  owner->session = std::make_unique<platform::gnome::SessionOwner>();
  if (owner->session->outcome() == platform::gnome::SessionOwner::Outcome::heldByAnother) {
    refusal = owner->session->refusalLine();
    return nullptr;
  }
  return owner;
}

std::shared_ptr<AppController> makeTavelo(TaveloParts parts) {
  auto application = parts.application;
  const std::string displayName = parts.displayName;
  auto desktop = platform::makeDesktopPlatform({
      .mainQueue = std::move(parts.mainQueue),
      .settings = std::move(parts.settings),
      .application = std::move(parts.application),
      .displayName = std::move(parts.displayName),
  });
  if (parts.chosenBackend) *parts.chosenBackend = desktop.backend;
  // Before the controller can make a monitor of its own.
  if (desktop.backend == platform::DesktopBackend::x11) {
    removeLeftoversOfAnEarlierRun(displayName);
    releaseButtonsOfAnEarlierRun(displayName);
  }
  auto controller = AppController::create(std::move(desktop.platform));
  application->setDelegate(controller);
  return controller;
}

int runTavelo() {
  std::string refusal;
  auto owner = claimDesktop({}, refusal);
  if (!owner) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    NSLog(refusal);
    flushLog();
    return 1;
  }
  auto main = AsioQueue::createOnCaller("main");
  auto application = std::make_shared<HeadlessApplication>(main);
  auto controller = makeTavelo({.mainQueue = main,
                                .settings = std::make_unique<MemorySettingsStore>(),
                                .application = application,
                                .displayName = {}});
  // Quitting by signal goes the way of the menu's quit: the monitor is
  // released before the process ends.
  asio::signal_set signals(main->context(), SIGINT, SIGTERM);
  signals.async_wait([&](const std::error_code& error, int) {
    if (!error) application->terminate();
  });
  main->async([&] { application->launch(); });
  main->run();
  signals.cancel();
  platform::linux::PosixProcesses::endRunning();
  flushLog();
  return 0;
}

}  // namespace tavelo
