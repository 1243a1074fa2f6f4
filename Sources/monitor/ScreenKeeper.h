#pragma once
// Main's hand on the virtual monitor: it asks for the monitor, for its
// presets and for its removal, and hears back on main, while the work itself
// runs on the displays queue, since every step of it waits for the desktop
// (a compositor takes a tenth of a second and more to show a new layout, and
// main must keep answering the window meanwhile).
//
// Runs on the main queue: every public method checks it, and every report
// comes back there. Owns the VirtualScreen, which runs on the displays queue
// only. Order: the displays queue is serial, so a removal waits for the switch
// that runs, and a new monitor for the removal of the old. One preset switch
// at a time: a switch asked for while one runs waits for it, and the switches
// asked for meanwhile are one switch, to the newest preset asked for, whose
// outcome each of them hears. A creation or a switch whose monitor is removed
// before it reports reports nothing.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/DispatchQueue.h"
#include "monitor/VirtualScreen.h"
#include "platform/Displays.h"

namespace tavelo {

class ScreenKeeper : public std::enable_shared_from_this<ScreenKeeper> {
 public:
  using Preset = VirtualScreen::Preset;
  // The monitor's display ID, 0 when it could not be made.
  using Made = std::function<void(uint32_t displayID)>;
  // True when the switch was made.
  using Switched = std::function<void(bool applied)>;

  static std::shared_ptr<ScreenKeeper> create(std::shared_ptr<platform::Displays> displays,
                                              DispatchQueuePtr mainQueue,
                                              DispatchQueuePtr displaysQueue);
  // Any queue: a monitor still held is removed on the displays queue, waited for.
  ~ScreenKeeper();
  ScreenKeeper(const ScreenKeeper&) = delete;
  ScreenKeeper& operator=(const ScreenKeeper&) = delete;

  // A monitor exists or is being made.
  bool hasMonitor() const;
  // The monitor's display ID once made; 0 before and without one.
  uint32_t displayID() const;
  // The shape of the monitor that exists or was asked for last.
  double aspect() const;
  // The preset table for that shape.
  std::vector<Preset> presets() const;
  // A preset switch is on its way and has not reported yet.
  bool switching() const;

  // Makes a monitor of `aspect` unless one exists or is being made; `done`
  // hears how it went (the log already says so when it failed).
  void create(double aspect, Made done);
  // Switches the monitor to `preset` (see the order above); nothing without
  // a monitor.
  void apply(const Preset& preset, Switched done);
  // Removes the monitor; returns at once.
  void release();
  // Removes the monitor and waits until it has gone (after the switch that
  // runs): for the program's end, when nothing may be left on the desktop.
  void releaseNow();

 private:
  ScreenKeeper(std::shared_ptr<platform::Displays> displays, DispatchQueuePtr mainQueue,
               DispatchQueuePtr displaysQueue);
  void forget();
  void startSwitch();
  void switchEnded(uint64_t generation, bool applied, std::vector<Switched> done);

  DispatchQueuePtr main_;
  DispatchQueuePtr displaysQueue_;
  // Shared with the tasks on the displays queue, which alone touch it.
  std::shared_ptr<VirtualScreen> screen_;

  // Main only.
  bool hasMonitor_ = false;
  uint32_t displayID_ = 0;
  double aspect_ = VirtualScreen::kDefaultAspect;
  // Counts monitors asked for and removed: a report of another count is late.
  uint64_t generation_ = 0;
  bool switching_ = false;
  std::optional<Preset> queuedPreset_;
  std::vector<Switched> queuedDone_;
};

}  // namespace tavelo
