#include "platform/linux/X11EarlierRun.h"

#include "base/Log.h"
#include "platform/linux/DisplaysX11Leftovers.h"
#include "platform/linux/X11HeldButtons.h"

namespace tavelo::platform::linux {
namespace {

// An earlier Tavelo that was killed could not take its monitor down; its
// output, modes and monitor entry would stay beside the new monitor.
void removeLeftoversOfAnEarlierRun(const std::string& displayName, const std::string& monitorName) {
  auto gone = removeLeftovers(displayName, monitorName);
  if (gone.empty()) return;
  std::string what;
  for (const auto& output : gone.outputs) what += (what.empty() ? "output " : ", output ") + output;
  if (gone.modes > 0) what += (what.empty() ? "" : ", ") + std::to_string(gone.modes) + " mode";
  if (gone.monitorEntry)
    what += (what.empty() ? "monitor \"" : ", monitor \"") + monitorName + "\"";
  NSLog("Tavelo: sisa Tavelo sebelumnya dihapus: " + what);
}

// A Tavelo killed during a drag left its button pressed on the server.
void releaseButtonsOfAnEarlierRun(const std::string& displayName) {
  for (int button : releaseHeldButtons(displayName))
    NSLog("Tavelo: tombol mouse " + std::to_string(button) + " yang masih tertahan dilepas");
}

}  // namespace

void clearEarlierRun(const std::string& displayName, const std::string& monitorName) {
  removeLeftoversOfAnEarlierRun(displayName, monitorName);
  releaseButtonsOfAnEarlierRun(displayName);
}

}  // namespace tavelo::platform::linux
