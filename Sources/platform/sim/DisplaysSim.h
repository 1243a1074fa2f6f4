#pragma once
// Simulated displays: a registry of the virtual monitors made through it, in
// the simulation's time. A monitor's modes are listed only once `modesDelay`
// seconds of the clock have passed since its settings were applied (macOS
// offers a new monitor's modes a little after it appears); creation and mode
// switches fail as the test scripts them; onTermination is posted to the
// descriptor's queue when the test calls terminate().
//
// Layout: the main display (ID 1) is at (0, 0), 1920 x 1080 points; each
// virtual monitor sits to its right, sized by its current mode in points (its
// first mode until a mode is set). setBounds() places any display ID anywhere.
// Modes are listed as macOS lists them with HiDPI on: each mode at single
// density (pixel width = width) and then at double density (2 x width).
//
// Thread-safe (one mutex). A SimVirtualDisplay may outlive the SimDisplays.
// What waits for the compositor on a real desktop (making a monitor, giving
// it its settings, listing and switching its modes, removing it) may be
// confined to one queue by confineWorkTo: a call from elsewhere fails the
// queue check, as a hop back onto main would block a real program's window.

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "platform/Displays.h"

namespace tavelo::platform::sim {

class SimDisplays final : public Displays {
 public:
  enum class CreateFailure {
    none,
    noDisplay,        // createVirtualDisplay returns nullptr
    settingsRefused,  // applySettings returns false
    noDisplayID,      // applySettings succeeds, displayID is 0
  };

  struct Monitor {
    uint32_t id = 0;
    VirtualDisplayDescriptor descriptor;
    std::optional<VirtualDisplaySettings> settings;
    double settingsAppliedAt = 0;
    std::optional<DisplayMode> currentMode;  // set by setDisplayMode
    bool alive = true;
  };
  struct ModeSwitch {
    uint32_t displayID;
    DisplayMode mode;
    int32_t status;
  };

  static constexpr uint32_t kMainDisplayID = 1;

  explicit SimDisplays(std::shared_ptr<const Clock> clock);
  ~SimDisplays() override;

  // Script.
  void confineWorkTo(DispatchQueuePtr queue);
  // Runs inside each setDisplayMode, on its queue, once the switch is made:
  // what happens on the desktop while a switch is on its way.
  void setOnModeSwitch(std::function<void(const ModeSwitch&)> hook);
  void setModesDelay(double seconds);
  void setCreateFailure(CreateFailure failure);
  void setModeListFails(bool fails);
  void setModeStatus(int32_t status);  // what setDisplayMode returns for a known mode
  void setBounds(uint32_t displayID, Rect rect);
  // Units of the global space per client point (1 unless set).
  void setUnitsPerPoint(uint32_t displayID, double units);
  // The system ends the monitor: its onTermination is posted to its queue.
  void terminate(uint32_t displayID);

  // Inspection.
  std::vector<Monitor> monitors() const;  // every monitor made, in creation order
  size_t liveCount() const;
  int createCalls() const;
  std::vector<ModeSwitch> modeSwitches() const;

  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;
  std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t displayID) override;
  int32_t setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
  Rect bounds(uint32_t displayID) override;
  double unitsPerPoint(uint32_t displayID) override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace tavelo::platform::sim
