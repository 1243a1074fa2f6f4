#pragma once
// The observable state that the controller publishes and the main window
// shows, and the window's commands back to the controller. Main thread only;
// no lock. Every assignment notifies each subscriber, then stores the value,
// whether or not it differs (the window re-renders at least once a second).
// The callback slots are plain members with do-nothing defaults, so a window
// shown before the controller wires them is inert.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/Permissions.h"
#include "platform/Workspace.h"
#include "ui/StatusFaults.h"

namespace tavelo {

class AppState {
 public:
  using Observer = std::function<void()>;

  // Returns a token for unsubscribe(). Observers run on the main thread inside
  // the assignment; they must not assign to this state themselves.
  int subscribe(Observer observer);
  void unsubscribe(int token);

  bool connected() const { return connected_; }
  const std::vector<std::string>& devices() const { return devices_; }
  double latencyMs() const { return latencyMs_; }
  bool screenPerm() const { return screenPerm_; }
  bool axPerm() const { return axPerm_; }
  bool adbFound() const { return adbFound_; }
  bool displayActive() const { return displayActive_; }
  const std::string& presetKey() const { return presetKey_; }
  const std::map<std::string, std::string>& presetSizes() const { return presetSizes_; }
  bool paused() const { return paused_; }
  // The ports Tavelo cannot listen on (the log tells each failure once);
  // empty while every one listens.
  const std::vector<PortFault>& portFaults() const { return portFaults_; }
  // How to get adb on this system (the window's detail while it is missing).
  const std::string& adbHint() const { return adbHint_; }
  // What the platform calls the two grants (the defaults until published).
  const platform::PermissionTexts& permissionTexts() const { return permissionTexts_; }
  // Set when "Atur posisi monitor…" found no tool to open: which to install.
  const std::string& displaysHint() const { return displaysHint_; }
  // Empty while the encoder works; else its error (see EncodeHealth).
  const std::string& encodeError() const { return encodeError_; }

  void setConnected(bool v) { assign(connected_, v); }
  void setDevices(std::vector<std::string> v) { assign(devices_, std::move(v)); }
  void setLatencyMs(double v) { assign(latencyMs_, v); }
  void setScreenPerm(bool v) { assign(screenPerm_, v); }
  void setAxPerm(bool v) { assign(axPerm_, v); }
  void setAdbFound(bool v) { assign(adbFound_, v); }
  void setDisplayActive(bool v) { assign(displayActive_, v); }
  void setPresetKey(std::string v) { assign(presetKey_, std::move(v)); }
  void setPresetSizes(std::map<std::string, std::string> v) { assign(presetSizes_, std::move(v)); }
  void setPaused(bool v) { assign(paused_, v); }
  void setPortFaults(std::vector<PortFault> v) { assign(portFaults_, std::move(v)); }
  void setAdbHint(std::string v) { assign(adbHint_, std::move(v)); }
  void setEncodeError(std::string v) { assign(encodeError_, std::move(v)); }
  void setPermissionTexts(platform::PermissionTexts v) { assign(permissionTexts_, std::move(v)); }
  void setDisplaysHint(std::string v) { assign(displaysHint_, std::move(v)); }

  // Callback slots, filled once by start-up, invoked by the window.
  std::function<void(const std::string& key)> onPreset = [](const std::string&) {};
  std::function<void()> onRefresh = [] {};
  std::function<void()> onDisplays = [] {};
  std::function<void()> onScreenPerm = [] {};
  std::function<void()> onAXPerm = [] {};
  std::function<void()> onTogglePause = [] {};
  std::function<void()> onQuit = [] {};

 private:
  template <typename T, typename V>
  void assign(T& field, V&& value) {
    notify();
    field = std::forward<V>(value);
  }
  void notify();

  bool connected_ = false;
  std::vector<std::string> devices_;
  double latencyMs_ = 0;
  bool screenPerm_ = false;
  bool axPerm_ = false;
  bool adbFound_ = true;
  bool displayActive_ = false;
  std::string presetKey_ = "seimbang";
  std::map<std::string, std::string> presetSizes_;
  bool paused_ = false;
  std::vector<PortFault> portFaults_;
  std::string adbHint_ = platform::kAdbSdkHint;
  std::string encodeError_;
  platform::PermissionTexts permissionTexts_;
  std::string displaysHint_;

  int nextToken_ = 1;
  std::map<int, Observer> observers_;
};

}  // namespace tavelo
