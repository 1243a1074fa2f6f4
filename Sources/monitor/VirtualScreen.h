#pragma once
// The extra monitor that the phone shows, shaped like the phone's screen, and
// the display presets that choose its mode.
//
// Runs on the queue given at construction, since each step waits for the
// desktop: the displays queue in the program (see ScreenKeeper, main's side
// of it), the test's own queue in a test. create(), apply() (both checked) and
// every read or write of `display` and `aspect` happen there. The termination
// report of the monitor is delivered on that queue too. Owns
// the monitor through `display`: the monitor exists exactly as long as that
// pointer holds it; the owner removes the monitor by resetting it. The
// Displays must outlive this object.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "platform/Displays.h"

namespace tavelo {

class VirtualScreen {
 public:
  // The name the desktop lists the monitor under.
  static constexpr const char* monitorName = "Tavelo (HP)";

  // A display preset: how large things look on the phone.
  struct Preset {
    std::string key;     // stable: stored in the settings, used by the menus
    std::string name;    // shown to the user
    int64_t width = 0;   // mode width in points
    int64_t height = 0;  // mode height in points
    bool hiDPI = false;  // used at double pixel density

    // "<name> (<width>×<height>)", with U+00D7 between the numbers.
    std::string title() const;

    // The three presets for a monitor of `aspect`, in menu order: "besar"
    // (540 points high, double density), "seimbang" (720, double density),
    // "luas" (1080, single density).
    static std::vector<Preset> table(double aspect);
  };

  // 19.5 / 9: the shape of the monitor until a phone says otherwise.
  static constexpr double kDefaultAspect = 2.1666666666666665;

  // The mode width for a mode `height` points high: 2 x round(aspect x height
  // x 0.5), halves away from zero, so every width is even.
  static int64_t modeWidth(double aspect, int64_t height);

  VirtualScreen(std::shared_ptr<platform::Displays> displays, DispatchQueuePtr queue);

  // The live monitor; empty when there is none.
  std::unique_ptr<platform::VirtualDisplay> display;
  // The phone screen's width over its height.
  double aspect = kDefaultAspect;

  // Makes the monitor unless one exists. True when a monitor exists afterwards;
  // false (logged) when it could not be made, with `aspect` already replaced.
  bool create(double aspect);

  // Switches the monitor to `preset`'s mode. True when the switch was made.
  bool apply(const Preset& preset);

  // The preset table for the current aspect.
  std::vector<Preset> presets() const { return Preset::table(aspect); }

 private:
  std::shared_ptr<platform::Displays> displays_;
  DispatchQueuePtr queue_;
};

}  // namespace tavelo
