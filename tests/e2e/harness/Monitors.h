#pragma once
// The X server's RandR monitor list, as `xrandr --listmonitors` prints it.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::testing {

class HeadlessXorg;

struct XMonitor {
  std::string name;  // "DUMMY1" or the monitor's own name
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const XMonitor&) const = default;
};

// Parses the output of `xrandr --listmonitors`.
std::vector<XMonitor> parseMonitors(std::string_view text);
std::vector<XMonitor> listMonitors(const HeadlessXorg& xorg);
// The monitor that is not the server's first output (DUMMY0), if any.
std::optional<XMonitor> extraMonitor(const HeadlessXorg& xorg);

}  // namespace tavelo::testing
