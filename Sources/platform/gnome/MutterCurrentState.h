#pragma once
// DisplayConfig.GetCurrentState's reply, read once into plain values: the
// current mode of every connector, the logical monitors with their place,
// scale, rotation, primacy and connectors, and the layout properties. Both
// the monitor layout (MutterLayout.h) and the scale request
// (MutterMonitorsConfig.h) are computed from this. Pure parsing.

#include <gio/gio.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::platform::gnome {

struct MutterCurrentMode {
  std::string id;  // "2340x1080@60.000"
  int width = 0;
  int height = 0;
};

struct MutterLogicalMonitor {
  int x = 0;
  int y = 0;
  double scale = 1;
  uint32_t transform = 0;
  bool primary = false;
  std::vector<std::string> connectors;
};

struct MutterCurrentState {
  uint32_t serial = 0;
  // By connector; a monitor without a current mode is not listed.
  std::map<std::string, MutterCurrentMode> currentModes;
  std::vector<MutterLogicalMonitor> logicalMonitors;
  std::optional<uint32_t> layoutMode;  // absent: Mutter's default
  bool supportsChangingLayoutMode = false;
};

// Empty when `reply` is null or not GetCurrentState's whole reply tuple.
std::optional<MutterCurrentState> readCurrentState(GVariant* reply);

}  // namespace tavelo::platform::gnome
