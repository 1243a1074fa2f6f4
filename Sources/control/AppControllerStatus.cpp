// The status refresh, the status-bar menu, the preset titles and checks, the
// main menu and the menu actions (main).

#include <map>
#include <string>

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "bridge/AdbBridge.h"
#include "control/AppController.h"
#include "control/CaptureSession.h"
#include "link/StreamServer.h"
#include "monitor/VirtualScreen.h"
#include "ui/StatusRules.h"

namespace tavelo {

namespace {

// Pairs each preset's key with its title, in table order: the title is what the user reads, the
// key is what setPreset compares and stores.
std::vector<PresetEntry> entries(const std::vector<Preset>& presets) {
  std::vector<PresetEntry> out;
  for (const auto& p : presets) out.push_back({p.key, p.title()});
  return out;
}

}  // namespace

// A missing server counts as no phone, so this can be asked before the server exists.
bool AppController::hasClient() const { return server_ && server_->hasClient(); }

bool AppController::webPortListening() const { return server_ && server_->isListeningAlso(); }

bool AppController::adbFound() const { return adb_ && adb_->adbPath().has_value(); }

// Both ports are looked at independently, so the list can hold two faults, the phone port's first.
// It is empty while there is no server.
std::vector<PortFault> AppController::portFaults() const {
  std::vector<PortFault> faults;
  if (!server_) return faults;
  if (!server_->listenError().empty()) faults.push_back({port, server_->listenError()});
  // The page's port: without it a phone without the app gets nothing.
  if (platform_.webNetwork && !server_->listenErrorAlso().empty())
    faults.push_back({webPort, server_->listenErrorAlso()});
  return faults;
}

// Recomputes everything shown from the current state instead of applying a change, so callers
// alter their fields first and call this last, as togglePause does with paused_.
void AppController::refreshStatus() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  pauseItem_->setTitle(pauseTitle(paused_));
  // The main menu's item is null until buildMainMenu has run.
  if (mainMenu_.pauseItem) mainMenu_.pauseItem->setTitle(pauseTitle(paused_));
  state_->setPaused(paused_);

  StatusInputs in;
  in.paused = paused_;
  in.adbFound = adbFound();
  in.connected = hasClient();
  in.latencyMs = latencyMs_;
  in.hasDevices = !devices_.empty();
  in.screenPerm = platform_.permissions->preflightScreenCaptureAccess();
  in.axPerm = platform_.permissions->isAccessibilityTrusted();
  const platform::PermissionTexts texts = platform_.permissions->texts();
  in.screenMissingPart = texts.screenMissingPart;
  in.axMissingPart = texts.axMissingPart;
  in.portFaults = portFaults();
  // Asked only while a phone is connected, so a failure from an earlier connection is not reported
  // once the phone has gone.
  if (hasClient()) in.encodeError = encodeHealth_->failure(platform_.clock->uptime()).value_or("");
  statusLine_->setTitle(tavelo::statusLine(in));

  statusItem_.setAppearsDisabled(!hasClient());
  // Offered only when it can do something: a keyframe needs a phone.
  if (refreshItem_) refreshItem_->setEnabled(hasClient());

  state_->setConnected(hasClient());
  state_->setDevices(devices_);
  state_->setLatencyMs(latencyMs_);
  state_->setScreenPerm(platform_.permissions->preflightScreenCaptureAccess());
  state_->setAxPerm(platform_.permissions->isAccessibilityTrusted());
  state_->setAdbFound(adbFound());
  state_->setDisplayActive(screen_->hasMonitor());
  state_->setPortFaults(in.portFaults);
  // Read once: the system does not change under a running program.
  if (adbHint_.empty()) adbHint_ = platform_.workspace->adbInstallHint();
  // An empty hint does not count as read: the next refresh asks for it again.
  state_->setAdbHint(adbHint_);
  state_->setEncodeError(in.encodeError);
  state_->setPermissionTexts(texts);
  // The hint about a missing display tool goes once one is installed.
  if (!state_->displaysHint().empty() &&
      platform_.workspace->canOpen(platform::kDisplaysSettingsURL))
    state_->setDisplaysHint("");

  // The watchdog: a permission granted since the last look lets capture
  // start; the session decides the rest.
  bool permitted = state_->screenPerm();
  // Only a change is passed on, since refreshes are frequent and each call would otherwise post
  // work to the session. A withdrawn permission goes the same way and makes a running session stop
  // capture. The value comes from state_, so this has to stay after setScreenPerm above.
  if (capturePermitted_ != permitted) {
    capturePermitted_ = permitted;
    withCapture([permitted](CaptureSession& s) { s.setPermitted(permitted); });
  }
}

void AppController::buildMenu() {
  fillPresetMenu(*presetMenu_, entries(presetTable()));
  auto menu = buildStatusMenu(statusLine_, pauseItem_, presetMenu_,
                              platform_.permissions->texts().settingsPages);
  refreshItem_ = findItem(*menu, menu_action::refreshImage);
  refreshItem_->setEnabled(false);
  // The menu is moved away here, so refreshItem_ has to be looked up before this line.
  statusItem_.setMenu(std::move(menu));
  updatePresetChecks();
}

// Runs from monitorMade, before the preset is applied, and reads the table anew from the screen.
// Existing items are retitled, not added again.
void AppController::updatePresetTitles() {
  auto presets = presetTable();
  retitlePresets(*presetMenu_, entries(presets));
  if (mainMenu_.presetMenu) retitlePresets(*mainMenu_.presetMenu, entries(presets));
  // Sizes by preset key: a preset 1920 wide and 1080 high is listed as "1920×1080".
  std::map<std::string, std::string> sizes;
  for (const auto& p : presets)
    sizes[p.key] = std::to_string(p.width) + "\u00d7" + std::to_string(p.height);
  state_->setPresetSizes(std::move(sizes));
}

// The mark follows preset(), not the raw stored value: a stored key missing from the table marks
// the table's second entry. setPreset therefore stores the new key before calling this.
void AppController::updatePresetChecks() {
  const std::string key = preset().key;
  checkPreset(*presetMenu_, key);
  if (mainMenu_.presetMenu) checkPreset(*mainMenu_.presetMenu, key);
}

void AppController::buildMainMenu() {
  // The shell puts it on the window as its menu bar.
  mainMenu_ = buildMainMenuModel();
  // The items must exist before updatePresetChecks can mark one.
  fillPresetMenu(*mainMenu_.presetMenu, entries(presetTable()));
  updatePresetChecks();
  // Refreshes that ran before this menu existed skipped its pause item, so its title is caught up
  // here.
  mainMenu_.pauseItem->setTitle(pauseTitle(paused_));
  mainMenu_.launchAtLogin->setChecked(platform_.workspace->launchesAtLogin());
}

// An item that carries no key is ignored. Picking the preset already in force ends in setPreset's
// early return, so the monitor is not switched again.
void AppController::pickPreset(const MenuItem& sender) {
  if (sender.representedObject()) setPreset(*sender.representedObject());
}

// Text that does not parse as a URL is dropped without a message.
void AppController::open(const std::string& url) {
  if (!platform::isParsableURL(url)) return;
  platform_.workspace->openURL(url);
}

void AppController::openDisplays() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (platform_.workspace->openURL(platform::kDisplaysSettingsURL)) {
    state_->setDisplaysHint("");
    return;
  }
  // A click that opens nothing must say why, where the user looks: the window.
  std::string hint = platform_.workspace->missingProgramHint(platform::kDisplaysSettingsURL);
  // With no hint there is nothing to explain, so the window is not raised.
  if (hint.empty()) return;
  NSLog("Tavelo: " + hint);
  // Set before the window is shown, so that it opens with the reason in place. refreshStatus
  // clears it once the settings URL can be opened.
  state_->setDisplaysHint(hint);
  showWindow();
}
void AppController::openScreenPerm() { open(platform::kScreenRecordingSettingsURL); }
void AppController::openAXPerm() { open(platform::kAccessibilitySettingsURL); }

void AppController::showWindow() {
  if (onShowWindow) onShowWindow();
}

void AppController::toggleLaunchAtLogin() {
  TAVELO_CHECK_ON(platform_.mainQueue);
  // The opposite of what the system reports now, not of the check mark, which may be out of date.
  const bool wanted = !platform_.workspace->launchesAtLogin();
  if (!platform_.workspace->setLaunchesAtLogin(wanted))
    NSLog(wanted ? "Tavelo: gagal memasang buka saat login"
                 : "Tavelo: gagal melepas buka saat login");
  // Read back instead of set to the wanted value: after a failure the mark still shows what is in
  // effect. The item comes from buildMainMenu, which has to run first.
  mainMenu_.launchAtLogin->setChecked(platform_.workspace->launchesAtLogin());
}

void AppController::quit() { platform_.application->terminate(); }

// Maps an item's action name to its method. An unknown name does nothing, and only pickPreset
// needs the item itself, for the key it carries. Call it on the main queue, which several of these
// methods check for.
void AppController::perform(const MenuItem& item) {
  const std::string& a = item.action();
  if (a == menu_action::showWindow)
    showWindow();
  else if (a == menu_action::togglePause)
    togglePause();
  else if (a == menu_action::pickPreset)
    pickPreset(item);
  else if (a == menu_action::refreshImage)
    refreshImage();
  else if (a == menu_action::openDisplays)
    openDisplays();
  else if (a == menu_action::openScreenPerm)
    openScreenPerm();
  else if (a == menu_action::openAXPerm)
    openAXPerm();
  else if (a == menu_action::quit)
    quit();
  else if (a == menu_action::toggleLaunchAtLogin)
    toggleLaunchAtLogin();
}

}  // namespace tavelo
