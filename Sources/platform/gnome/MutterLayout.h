#pragma once
// The desktop's monitors as DisplayConfig.GetCurrentState reports them:
// for each connector ("Meta-1", ...), its rectangle in the global display
// space and the pixel size of its current mode. Pure parsing of the reply.
//
// In Mutter's logical layout mode (1) a logical monitor of scale s is its
// mode's size divided by s; in the physical mode (2) it is the mode's size.

#include <gio/gio.h>

#include <map>
#include <string>

#include "platform/Displays.h"

namespace tavelo::platform::gnome {

struct MutterMonitorState {
  Rect bounds;  // points
  int pixelWidth = 0;
  int pixelHeight = 0;
  double scale = 1;
};

// By connector; monitors that are not part of a logical monitor (switched
// off) are not listed. `reply` is GetCurrentState's whole reply tuple.
std::map<std::string, MutterMonitorState> parseCurrentState(GVariant* reply);

}  // namespace tavelo::platform::gnome
