// Construction, the start-up sequence and the wiring of every callback.

#include "control/AppController.h"

#include "base/Log.h"
#include "bridge/AdbBridge.h"
#include "input/InputInjector.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"
#include "video/Capturer.h"
#include "video/H264Encoder.h"

namespace tavelo {

namespace {

constexpr double kDefaultAspect = 2.1666666666666665;

}  // namespace

std::shared_ptr<AppController> AppController::create(platform::Platform platform) {
  return std::shared_ptr<AppController>(new AppController(std::move(platform)));
}

AppController::AppController(platform::Platform platform)
    : platform_(std::move(platform)),
      defaults_(platform_.defaults),
      screen_(std::make_unique<VirtualScreen>(platform_.displays, platform_.mainQueue)),
      capturer_(Capturer::create(platform_.capture, platform_.captureQueue)),
      input_(
          std::make_shared<InputInjector>(platform_.events, platform_.displays, *platform_.clock)),
      statusLine_(makeStatusLine()),
      presetMenu_(Menu::make()),
      pauseItem_(makePauseItem()),
      state_(std::make_shared<AppState>()) {}

AppController::~AppController() {
  // The queues keep their timers until cancelled; without the controller
  // they would only tick to no effect.
  if (pumpTimer_) pumpTimer_->cancel();
  if (statusTimer_) statusTimer_->cancel();
}

int64_t AppController::maxStreamW() {
  if (!maxStreamW_) maxStreamW_ = defaults_->integerForKey("streamWidth");
  return *maxStreamW_;
}
int64_t AppController::maxStreamH() {
  if (!maxStreamH_) maxStreamH_ = defaults_->integerForKey("streamHeight");
  return *maxStreamH_;
}
int64_t AppController::fps() {
  if (!fps_) fps_ = defaults_->integerForKey("fps");
  return *fps_;
}
int64_t AppController::bitrate() {
  if (!bitrate_) bitrate_ = defaults_->integerForKey("bitrate");
  return *bitrate_;
}

void AppController::registerDefaults() {
  defaults_->registerDefaults({{"preset", std::string("seimbang")},
                               {"fps", int64_t{60}},
                               {"bitrate", int64_t{24000000}},
                               {"streamWidth", int64_t{2340}},
                               {"streamHeight", int64_t{1080}}});
}

void AppController::applicationDidFinishLaunching() {
  registerDefaults();
  buildMenu();
  updatePresetTitles();
  state_->setPresetKey(preset().key);
  installStateCallbacks();
  buildMainMenu();
  server_ =
      StreamServer::create(port, platform_.netQueue, platform_.network, platform_.peerCredentials);
  // The first stream size, before any phone: an encoder exists from here on.
  setStreamSize(kDefaultAspect, 0, 0);
  installServerCallbacks();
  installCapturerCallbacks();
  pumpTimer_ = platform_.captureQueue->makeTimer(
      0, 0.05, weakly(shared_from_this(), [](AppController& self) { self.pump(); }));
  if (!platform_.permissions->preflightScreenCaptureAccess())
    platform_.permissions->requestScreenCaptureAccess();
  platform_.permissions->promptAccessibilityTrust();
  if (auto error = server_->start()) NSLog("Tavelo: server gagal " + *error);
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
    main->async(weakly(c.shared_from_this(), [](AppController& c2) { c2.clientConnected(); }));
  });
  server_->onDisconnected = weakly(self, [main](AppController& c) {
    // Held buttons go up at once, on this queue, before main hears of it.
    c.input_->releaseAll();
    main->async(weakly(c.shared_from_this(), [](AppController& c2) { c2.clientDisconnected(); }));
  });
  server_->onFrameDropped = weakly(self, [](AppController& c) {
    c.platform_.captureQueue->async(
        weakly(c.shared_from_this(), [](AppController& c2) { c2.frameDropped(); }));
  });
  server_->onMessage =
      weakly(self, [](AppController& c, uint8_t type, std::span<const uint8_t> payload) {
        c.handle(type, payload);
      });
}

void AppController::installCapturerCallbacks() {
  auto self = shared_from_this();
  capturer_->onFrame =
      weakly(self, [](AppController& c, platform::PixelBufferPtr buffer, platform::MediaTime time) {
        c.onCapture(std::move(buffer), time);
      });
  capturer_->onStopped = weakly(self, [](AppController& c, const platform::CaptureError&) {
    c.platform_.mainQueue->async(
        weakly(c.shared_from_this(), [](AppController& c2) { c2.scheduleCaptureRestart(); }));
  });
}

void AppController::startBridge() {
  adb_ = AdbBridge::create(platform_.adbQueue, platform_.processes);
  adb_->isClientConnected = [weak = weak_from_this()] {
    auto c = weak.lock();
    return c && c->hasClient();
  };
  pausedFlag_ = std::make_shared<PausedFlag>();
  // Holds the flag itself: the bridge's queue never touches the controller
  // to learn whether the user has paused.
  adb_->isPaused = [flag = pausedFlag_] { return flag->value(); };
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

void AppController::applicationWillTerminate() { screen_->display.reset(); }

}  // namespace tavelo
