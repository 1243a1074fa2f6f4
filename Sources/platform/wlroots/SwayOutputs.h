#pragma once
// The outputs as sway's get_outputs lists them, and the few rules this
// backend keeps about them. Pure: parsed from sway's JSON, tested alone.
//
// sway 1.7 cannot remove an output that create_output made ("unplug" came
// with a later sway; "disable" answers success but the headless output stays
// on). Such an output is parked instead when Tavelo lets go of it: a tiny
// mode far beyond the desktop, out of the pointer's reach (sway keeps the
// pointer on outputs that touch), and the next Tavelo takes it again rather
// than making another.

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tavelo::platform::wlroots {

struct SwayOutput {
  std::string name;
  bool active = false;
  int x = 0, y = 0, width = 0, height = 0;  // the layout's rectangle, in points
  double scale = 1;
  int modeWidth = 0, modeHeight = 0;  // pixels
  int refreshMilliHz = 0;
  std::string transform = "normal";
};

std::vector<SwayOutput> parseOutputs(const nlohmann::json& reply);

// Where and how big a parked output is.
inline constexpr int kParkedSize = 32;
inline constexpr int kParkedAt = 32000;

// An output create_output made (sway names them HEADLESS-N); on a headless
// sway the desktop's own outputs are named so too.
bool isCreatedOutput(const SwayOutput& output);
bool isParked(const SwayOutput& output);

// The right edge of the desktop: the outputs that are on and not parked,
// leaving out those named in `except`.
int desktopRightEdge(const std::vector<SwayOutput>& outputs, const std::set<std::string>& except);

// The command that parks `name`.
std::string parkCommand(const std::string& name);

}  // namespace tavelo::platform::wlroots
