// The display presets (main): the stored choice, the user's change of it, and
// its application to a freshly created monitor.

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "control/AppController.h"
#include "control/CaptureSession.h"
#include "control/SettingsCheck.h"
#include "monitor/VirtualScreen.h"

namespace tavelo {

namespace {

constexpr const char* kPresetKey = "preset";

}  // namespace

std::vector<Preset> AppController::presetTable() const { return screen_->presets(); }

Preset AppController::preset() const {
  auto found = defaults_->valueForKey(kPresetKey);
  auto checked = checkPresetSetting(found);
  if (checked.logLine && reportedPreset_ != found) {
    reportedPreset_ = found;
    NSLog(*checked.logLine);
  }
  auto table = presetTable();
  for (const auto& p : table)
    if (p.key == checked.value) return p;
  // The stored value itself is left as it is.
  return table[1];
}

void AppController::setPreset(const std::string& key) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (key == preset().key && key == state_->presetKey()) return;
  defaults_->setString(kPresetKey, key);
  state_->setPresetKey(key);
  updatePresetChecks();
  // Capture restarts at the new mode once the switch has settled.
  screen_->apply(preset(), weakly(shared_from_this(), [](AppController& self, bool) {
                   self.platform_.mainQueue->asyncAfter(
                       0.5, weakly(self.shared_from_this(), [](AppController& again) {
                         if (!again.screen_->hasMonitor()) return;
                         again.withCapture([](CaptureSession& s) { s.restart(false); });
                       }));
                 }));
}

void AppController::applyPresetWhenReady(int attempt) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  double wait = attempt == 0 ? 0.6 : 0.4;
  platform_.mainQueue->asyncAfter(
      wait, weakly(shared_from_this(), [attempt](AppController& self) {
        self.screen_->apply(self.preset(), weakly(self.shared_from_this(),
                                                  [attempt](AppController& again, bool applied) {
                                                    again.presetApplied(attempt, applied);
                                                  }));
      }));
}

void AppController::presetApplied(int attempt, bool applied) {
  TAVELO_CHECK_ON(platform_.mainQueue);
  if (applied || attempt > 7) {
    // A new monitor: capture starts over with a fresh count of retries.
    withCapture([](CaptureSession& s) { s.restart(true); });
  } else {
    applyPresetWhenReady(attempt + 1);
  }
}

}  // namespace tavelo
