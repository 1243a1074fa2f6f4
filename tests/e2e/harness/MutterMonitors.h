#pragma once
// The monitors of a headless GNOME session as Mutter's DisplayConfig lists
// them (read with gdbus from outside, as a desktop's settings tool would).

#include <string>
#include <vector>

namespace tavelo::testing {

class HeadlessMutter;

struct MutterMonitor {
  std::string connector;      // "Meta-1"
  int x = 0, y = 0;           // its logical monitor's place
  int width = 0, height = 0;  // its current mode, in pixels
  double scale = 1;           // its logical monitor's scale
};

// Every monitor but Mutter's own Meta-0, at its place with its current mode
// and scale.
std::vector<MutterMonitor> extraMonitors(const HeadlessMutter& mutter);

}  // namespace tavelo::testing
