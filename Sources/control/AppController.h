#pragma once
// The application controller: the only composition point of the system. It
// owns every long-lived object (virtual monitor, capturer, input injector,
// encoder, stream server, device bridge, observable state, menus) and is the
// only place where they are connected to each other.
//
// Threads. Unless a method says otherwise it runs on the main queue and checks
// it. Capture, the frame pump and the encoder belong to the CaptureSession on
// the capture queue: the controller only tells it what is wanted, by posting.
// The virtual monitor's work waits for the desktop and runs on the displays
// queue (ScreenKeeper); its reports come back to main.
// Message handling runs on the server's queue. No queue waits for main.
//
// Ownership. Create with AppController::create (a shared_ptr): every callback,
// timer and delayed item holds it weakly and does nothing once it is gone.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "base/UserDefaults.h"
#include "base/WorkItem.h"
#include "control/PausedFlag.h"
#include "control/StreamSize.h"
#include "media/EncodedFrame.h"
#include "monitor/ScreenKeeper.h"
#include "monitor/VirtualScreen.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"
#include "platform/Platform.h"
#include "ui/AppState.h"
#include "ui/EncodeHealth.h"
#include "ui/MenuModel.h"

namespace tavelo {

class StreamServer;
class CaptureSession;
class InputInjector;
class AdbBridge;
struct IntegerSetting;

using Preset = VirtualScreen::Preset;

class AppController : public platform::ApplicationDelegate,
                      public std::enable_shared_from_this<AppController> {
 public:
  // Constructs the controller with the fields of a fresh launch: no monitor,
  // an idle capturer, no server, no bridge, no encoder. Nothing runs yet.
  static std::shared_ptr<AppController> create(platform::Platform platform);
  ~AppController() override;
  AppController(const AppController&) = delete;
  AppController& operator=(const AppController&) = delete;

  // ---- application delegate (main) ----
  // The start-up sequence: defaults, menus, server, first stream size, wiring,
  // pump timer, permission prompts, server and bridge start, status timer,
  // first status refresh, the window.
  void applicationDidFinishLaunching() override;
  // Shows the main window; always true.
  bool applicationShouldHandleReopen(bool hasVisibleWindows) override;
  // Closing the window never ends the program.
  bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
  // Releases the virtual monitor and the buttons held, and takes back the
  // reverse rules made on the phones (bounded in time); nothing else is stopped.
  void applicationWillTerminate() override;

  // Shows the main window (creating it on first use). The shell fills it
  // before launch; the window itself is the shell's.
  std::function<void()> onShowWindow;

  // ---- menu actions (main) ----
  void showWindow();
  void togglePause();
  void pickPreset(const MenuItem& sender);
  void refreshImage() { requestKeyframe(); }
  void openDisplays();
  void openScreenPerm();
  void openAXPerm();
  // Turns starting at login on or off and checks the menu entry to match.
  void toggleLaunchAtLogin();
  void quit();
  // Runs the controller action named by a chosen menu item (the UI calls this
  // for items whose target is the controller). Unknown names do nothing.
  void perform(const MenuItem& item);

  // ---- connection lifecycle (main) ----
  void clientConnected();
  void clientDisconnected();
  // The phone's screen size from its hello, either orientation; 0 x 0 when
  // no hello arrived.
  void setupDisplay(int64_t width, int64_t height);

  // ---- capture ----
  // Any thread: the next encode is a keyframe (re-sending the newest frame).
  void requestKeyframe();

  // ---- phone messages (server's queue) ----
  void handle(uint8_t type, std::span<const uint8_t> payload);

  // ---- presets (main) ----
  Preset preset() const;
  void setPreset(const std::string& key);
  void applyPresetWhenReady(int attempt);
  // The switch of attempt `attempt` for a new monitor has reported.
  void presetApplied(int attempt, bool applied);

  // ---- status and menus (main) ----
  void refreshStatus();

  // ---- read access for the UI shell and tests ----
  AppState& state() { return *state_; }
  const std::shared_ptr<AppState>& sharedState() const { return state_; }
  // The status-bar item (its menu exists after start-up) and the main menu.
  StatusItemModel& statusItem() { return statusItem_; }
  const MainMenuModel& mainMenu() const { return mainMenu_; }
  const MenuItemPtr& statusLine() const { return statusLine_; }
  const MenuItemPtr& pauseItem() const { return pauseItem_; }
  const MenuPtr& presetMenu() const { return presetMenu_; }
  int64_t streamW() const { return streamW_.load(); }
  int64_t streamH() const { return streamH_.load(); }
  double latencyMs() const { return latencyMs_; }
  bool paused() const { return paused_; }
  const std::vector<std::string>& devices() const { return devices_; }
  bool hasTeardown() const { return teardown_ != nullptr; }
  bool hasHelloFallback() const { return helloFallback_ != nullptr; }
  bool hasShapeHold() const { return shapeHold_ != nullptr; }
  // How long a hello of another shape waits before the monitor is rebuilt.
  static constexpr double shapeHoldSeconds = 3.0;
  ScreenKeeper& screen() { return *screen_; }
  // Exists from start-up on; its state is read on the capture queue.
  CaptureSession& captureSession() { return *capture_; }
  StreamServer* server() { return server_.get(); }
  AdbBridge* adb() { return adb_.get(); }
  // Where each encoder's onEncodeResult reports (any thread); the status
  // refresh shows its failure while a phone is connected.
  const std::shared_ptr<EncodeHealth>& encodeHealth() const { return encodeHealth_; }

  // Any thread: the phone page's port listens now. The device bridge sends
  // a phone's browser to the page only while it does.
  bool webPortListening() const;

  static constexpr uint16_t port = 27183;
  // The phone page and its WebSocket, for a phone without the app.
  static constexpr uint16_t webPort = 27184;

 private:
  explicit AppController(platform::Platform platform);

  // start-up and wiring
  void registerDefaults();
  void installStateCallbacks();
  void installServerCallbacks();
  void startCaptureSession();
  void startBridge();
  int64_t checkedInteger(const IntegerSetting& setting);
  // "streamWidth" x "streamHeight", checked as a pair once per launch.
  StreamSize streamCaps();
  int64_t fps();
  int64_t bitrate();
  // Seconds a dropped phone's monitor stays for it (main).
  int64_t gracePeriod();

  // connection lifecycle
  void setStreamSize(double aspect, int64_t deviceW, int64_t deviceH);
  void helloFallbackFired();
  void teardownFired();
  // The monitor for this hello, the shape already decided (no hold).
  void applyDisplay(double aspect, int64_t width, int64_t height);
  // The new monitor is there (0: it could not be made).
  void monitorMade(uint32_t displayID);
  // A hello of another shape waits this long before the monitor is rebuilt
  // for it (see setupDisplay).
  void holdShapeChange(int64_t width, int64_t height);
  void shapeHoldFired();
  void removeMonitor();
  // Runs `fn` on the capture queue with the session.
  void withCapture(std::function<void(CaptureSession&)> fn);

  // messages (server's queue)
  void handleHello(std::span<const uint8_t> payload);
  void handleFrameAck(std::span<const uint8_t> payload);
  void updateLatency(double sample);

  // status and menus
  void buildMenu();
  void updatePresetTitles();
  void updatePresetChecks();
  void buildMainMenu();
  void open(const std::string& url);
  bool hasClient() const;
  bool adbFound() const;
  // The ports that cannot be listened on now, the phone's first.
  std::vector<PortFault> portFaults() const;
  std::vector<Preset> presetTable() const;

  platform::Platform platform_;
  std::shared_ptr<UserDefaults> defaults_;
  std::optional<StreamSize> streamCaps_;
  std::optional<int64_t> fps_, bitrate_, gracePeriod_;
  // The bad "preset" value already logged, so that a value read again and
  // again is reported once.
  mutable std::optional<SettingValue> reportedPreset_;
  // Written on main only; the capture-start task reads them elsewhere.
  std::atomic<int64_t> streamW_{0}, streamH_{0};
  std::shared_ptr<ScreenKeeper> screen_;
  std::shared_ptr<CaptureSession> capture_;
  std::shared_ptr<InputInjector> input_;
  std::shared_ptr<StreamServer> server_;
  std::shared_ptr<AdbBridge> adb_;
  StatusItemModel statusItem_;
  MenuItemPtr statusLine_;
  MenuPtr presetMenu_;
  MenuItemPtr pauseItem_;
  // The tray's "Segarkan gambar", enabled while a phone is connected.
  MenuItemPtr refreshItem_;
  MainMenuModel mainMenu_;
  std::vector<std::string> devices_;
  std::shared_ptr<AppState> state_;
  std::shared_ptr<EncodeHealth> encodeHealth_ = std::make_shared<EncodeHealth>();
  double latencyMs_ = 0;
  // The workspace's adb hint, read at the first refresh.
  std::string adbHint_;
  WorkItemPtr teardown_;
  WorkItemPtr helloFallback_;
  // A rebuild for another shape, waiting to see that its phone stays.
  WorkItemPtr shapeHold_;
  int64_t heldWidth_ = 0, heldHeight_ = 0;
  bool paused_ = false;
  // The page's port stopped listening, or could not be had at start (main).
  bool webPortLost_ = false;
  // The permission last told to the capture session.
  std::optional<bool> capturePermitted_;

  std::shared_ptr<RepeatingTimer> statusTimer_;
  std::shared_ptr<PausedFlag> pausedFlag_;
};

}  // namespace tavelo
