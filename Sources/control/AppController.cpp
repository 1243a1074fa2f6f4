// Construction, the start-up sequence and the wiring of every callback.

#include "control/AppController.h"

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "bridge/AdbBridge.h"
#include "control/CaptureSession.h"
#include "control/SettingsCheck.h"
#include "input/InputInjector.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"

namespace tavelo {

std::shared_ptr<AppController> AppController::create(platform::Platform platform) {
  return std::shared_ptr<AppController>(new AppController(std::move(platform)));
}

AppController::AppController(platform::Platform platform)
    : platform_(std::move(platform)),
      defaults_(platform_.defaults),
      screen_(
          ScreenKeeper::create(platform_.displays, platform_.mainQueue, platform_.displaysQueue)),
      input_(
          // Touches arrive with the phone's messages, on the server's queue.
          std::make_shared<InputInjector>(platform_.events, platform_.displays, *platform_.clock,
                                          platform_.netQueue)),
      statusLine_(makeStatusLine()),
      presetMenu_(Menu::make()),
      pauseItem_(makePauseItem()),
      state_(std::make_shared<AppState>()) {}

AppController::~AppController() {
  // The queues keep their timers until cancelled; without the controller
  // they would only tick to no effect.
  if (statusTimer_) statusTimer_->cancel();
}

int64_t AppController::checkedInteger(const IntegerSetting& setting) {
  auto checked = checkInteger(setting, defaults_->valueForKey(std::string(setting.key)));
  if (checked.logLine) NSLog(*checked.logLine);
  return checked.value;
}

StreamSize AppController::streamCaps() {
  if (!streamCaps_) {
    auto checked = checkStreamCaps(defaults_->valueForKey(std::string(settings::streamWidth.key)),
                                   defaults_->valueForKey(std::string(settings::streamHeight.key)));
    for (const auto& line : checked.logLines) NSLog(line);
    streamCaps_ = checked.caps;
  }
  return *streamCaps_;
}
int64_t AppController::fps() {
  if (!fps_) fps_ = checkedInteger(settings::fps);
  return *fps_;
}
int64_t AppController::bitrate() {
  if (!bitrate_) bitrate_ = checkedInteger(settings::bitrate);
  return *bitrate_;
}
int64_t AppController::gracePeriod() {
  if (!gracePeriod_) gracePeriod_ = checkedInteger(settings::gracePeriod);
  return *gracePeriod_;
}

void AppController::registerDefaults() {
  defaults_->registerDefaults({{"preset", std::string(settings::presetFallback)},
                               {"fps", settings::fps.fallback},
                               {"bitrate", settings::bitrate.fallback},
                               {"streamWidth", settings::streamWidth.fallback},
                               {"streamHeight", settings::streamHeight.fallback},
                               {"gracePeriod", settings::gracePeriod.fallback}});
}

void AppController::applicationDidFinishLaunching() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  registerDefaults();
  buildMenu();
  updatePresetTitles();
  state_->setPresetKey(preset().key);
  installStateCallbacks();
  buildMainMenu();
  server_ =
      StreamServer::create(port, platform_.netQueue, platform_.network, platform_.peerCredentials);
  startCaptureSession();
  // The first stream size, before any phone: an encoder exists from here on.
  setStreamSize(VirtualScreen::kDefaultAspect, 0, 0);
  installServerCallbacks();
  if (!platform_.permissions->preflightScreenCaptureAccess())
    platform_.permissions->requestScreenCaptureAccess();
  platform_.permissions->promptAccessibilityTrust();
  if (auto error = server_->start()) NSLog("Tavelo: server gagal " + *error);
  if (platform_.webNetwork) {
    // Retried like the phone port; the window shows it meanwhile.
    if (auto error = server_->listenAlso(webPort, platform_.webNetwork)) {
      NSLog("Tavelo: server browser gagal " + *error);
      webPortLost_ = true;
    }
  }
  startBridge();
  statusTimer_ = platform_.mainQueue->makeTimer(
      1.0, 1.0, weakly(shared_from_this(), [](AppController& self) { self.refreshStatus(); }));
  refreshStatus();
  showWindow();
}

void AppController::installStateCallbacks() {
  auto self = shared_from_this();
  state_->onPreset =
      weakly(self, [](AppController& c, const std::string& key) { c.setPreset(key); });
  state_->onRefresh = weakly(self, [](AppController& c) { c.requestKeyframe(); });
  state_->onDisplays = weakly(self, [](AppController& c) { c.openDisplays(); });
  // The permission request comes first, and does not need the controller.
  state_->onScreenPerm = [weak = weak_from_this(), perms = platform_.permissions] {
    if (!perms->preflightScreenCaptureAccess()) perms->requestScreenCaptureAccess();
    if (auto c = weak.lock()) c->openScreenPerm();
  };
  state_->onAXPerm = weakly(self, [](AppController& c) { c.openAXPerm(); });
  state_->onTogglePause = weakly(self, [](AppController& c) { c.togglePause(); });
  state_->onQuit = [app = platform_.application] { app->terminate(); };
}

void AppController::installServerCallbacks() {
  auto self = shared_from_this();
  auto main = platform_.mainQueue;
  server_->onConnected = weakly(self, [main](AppController& c) {
    // A picture at once, before main hears of it: a phone on a still screen
    // would otherwise wait for the next change.
    c.withCapture([](CaptureSession& s) { s.connectionTaken(); });
    main->async(weakly(c.shared_from_this(), [](AppController& c2) { c2.clientConnected(); }));
  });
  server_->onDisconnected = weakly(self, [main](AppController& c) {
    // Held buttons go up at once, on this queue, before main hears of it.
    c.input_->releaseAll();
    main->async(weakly(c.shared_from_this(), [](AppController& c2) { c2.clientDisconnected(); }));
  });
  server_->onFrameDropped = weakly(self, [](AppController& c, FrameDrop reason) {
    bool needsKeyframe = reason == FrameDrop::noConfiguration;
    c.withCapture([needsKeyframe](CaptureSession& s) { s.frameDropped(needsKeyframe); });
  });
  // The window and the tray line follow the page's port at once, and a phone
  // that waited for the page while the port could not be had gets it without
  // waiting for the next poll.
  server_->onListeningAlsoChanged = weakly(self, [main](AppController& c, bool listening) {
    main->async(weakly(c.shared_from_this(), [listening](AppController& c2) {
      c2.refreshStatus();
      if (!listening) c2.webPortLost_ = true;
      if (listening && c2.webPortLost_ && c2.adb_) c2.adb_->pollNow();
    }));
  });
  server_->onMessage =
      weakly(self, [](AppController& c, uint8_t type, std::span<const uint8_t> payload) {
        c.handle(type, payload);
      });
}

void AppController::startCaptureSession() {
  std::weak_ptr<StreamServer> server = server_;
  CaptureSession::Links links;
  links.hasClient = [server] {
    auto s = server.lock();
    return s && s->hasClient();
  };
  links.send = [server](EncodedFrame frame) {
    if (auto s = server.lock()) s->send(std::move(frame));
  };
  // Waits for the server's queue, so that no frame of the new encoder is
  // packed with the old size.
  links.streamSizeChanged = [server](int64_t width, int64_t height) {
    if (auto s = server.lock()) s->setStreamSize(width, height);
  };
  // A failing encoder is shown as such while a phone is connected.
  links.encodeResult = [health = encodeHealth_, clock = platform_.clock](bool encoded,
                                                                         platform::Status status) {
    health->record(encoded, status, clock->uptime());
  };
  capture_ =
      CaptureSession::create(platform_.captureQueue, platform_.capture, platform_.compression,
                             *platform_.clock, fps(), bitrate(), std::move(links));
  capture_->start();
  capturePermitted_ = platform_.permissions->preflightScreenCaptureAccess();
  withCapture([permitted = *capturePermitted_](CaptureSession& s) { s.setPermitted(permitted); });
}

void AppController::withCapture(std::function<void(CaptureSession&)> fn) {
  capture_->post(std::move(fn));
}

void AppController::startBridge() {
  AdbBridge::Options options;
  // The page's port, even while it cannot be had yet: it is tried again
  // until it listens (webPortListening() says when).
  options.webPort = platform_.webNetwork ? webPort : 0;
  adb_ = AdbBridge::create(platform_.adbQueue, platform_.processes, options);
  adb_->isClientConnected = [weak = weak_from_this()] {
    auto c = weak.lock();
    return c && c->hasClient();
  };
  pausedFlag_ = std::make_shared<PausedFlag>();
  // Holds the flag itself: the bridge's queue never touches the controller
  // to learn whether the user has paused.
  adb_->isPaused = [flag = pausedFlag_] { return flag->value(); };
  // No port, no phone: the bridge sends no phone to a port we do not hold.
  adb_->isServerListening = [server = std::weak_ptr<StreamServer>(server_)] {
    auto s = server.lock();
    return s && s->isListening();
  };
  // No port, no page: a phone's browser is sent only where we listen.
  adb_->isPageAvailable = [server = std::weak_ptr<StreamServer>(server_)] {
    auto s = server.lock();
    return s && s->isListeningAlso();
  };
  adb_->onDevicesChanged =
      weakly(shared_from_this(), [](AppController& c, const std::vector<std::string>& serials) {
        c.platform_.mainQueue->async(weakly(c.shared_from_this(), [serials](AppController& c2) {
          c2.devices_ = serials;
          c2.refreshStatus();
        }));
      });
  adb_->start();
}

bool AppController::applicationShouldHandleReopen(bool) {
  showWindow();
  return true;
}

void AppController::applicationWillTerminate() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  // Nothing of ours stays held on the desktop, nor on the phones: a button
  // left down would stay down, and a reverse rule left behind would hand the
  // phones' reconnects to whatever binds our ports next.
  input_->releaseAll();
  screen_->releaseNow();
  if (adb_) adb_->removeReverses();
}

}  // namespace tavelo
