#pragma once
// What an earlier Tavelo left on an X server when it could not release its
// monitor (it was killed): outputs switched on at Tavelo's own modes (named
// "tavelo-<w>x<h>"), those modes, and the RandR monitor entry of the
// monitor's name. Removing them at start-up keeps a second monitor from
// appearing beside the first. Nothing else on the server is touched: an output
// without Tavelo's modes and any other monitor entry stay as they are.
// Any thread; one connection of its own for the call.

#include <string>
#include <vector>

namespace tavelo::platform::linux {

struct Leftovers {
  std::vector<std::string> outputs;  // switched off and cleared of Tavelo's modes
  int modes = 0;                     // Tavelo's modes destroyed
  bool monitorEntry = false;         // the entry called `monitorName` deleted
  bool empty() const { return outputs.empty() && modes == 0 && !monitorEntry; }
};

// The prefix of the names of the modes Tavelo makes.
inline constexpr const char* kModeNamePrefix = "tavelo-";

// Removes the leftovers on `displayName` (empty: $DISPLAY) and says what went.
// Nothing happens where the server cannot be reached or has no RandR 1.5.
Leftovers removeLeftovers(const std::string& displayName, const std::string& monitorName);

}  // namespace tavelo::platform::linux
