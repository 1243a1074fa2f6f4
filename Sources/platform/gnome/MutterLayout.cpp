/*
 * Joins logical monitors with the current modes of their connectors to give each connector a
 * rectangle and a pixel size. Connectors that share a logical monitor get the same origin.
 */
#include "platform/gnome/MutterLayout.h"

#include "platform/gnome/MutterCurrentState.h"

namespace tavelo::platform::gnome {

std::map<std::string, MutterMonitorState> parseCurrentState(GVariant* reply) {
  std::map<std::string, MutterMonitorState> out;
  auto state = readCurrentState(reply);
  if (!state) return out;
  // Mutter's default is the logical layout.
  bool physical = state->layoutMode.value_or(1) == 2;
  for (const auto& lm : state->logicalMonitors) {
    // Keeps the division below away from zero. A 2560x1600 mode at scale 2 becomes 1280x800, or
    // stays 2560x1600 in physical mode.
    double scale = lm.scale > 0 ? lm.scale : 1;
    for (const auto& connector : lm.connectors) {
      auto mode = state->currentModes.find(connector);
      if (mode == state->currentModes.end()) continue;
      double divisor = physical ? 1.0 : scale;
      out[connector] =
          MutterMonitorState{Rect{static_cast<double>(lm.x), static_cast<double>(lm.y),
                                  mode->second.width / divisor, mode->second.height / divisor},
                             mode->second.width, mode->second.height, scale};
    }
  }
  return out;
}

}  // namespace tavelo::platform::gnome
