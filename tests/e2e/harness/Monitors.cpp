#include "e2e/harness/Monitors.h"

#include <cstdio>
#include <sstream>

#include "support/HeadlessXorg.h"

namespace tavelo::testing {

std::vector<XMonitor> parseMonitors(std::string_view text) {
  // " 1: +DUMMY1 2340/619x1080/286+1920+0  DUMMY1"
  std::vector<XMonitor> out;
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string index, name, geometry;
    if (!(words >> index >> name >> geometry) || index.empty() || index.back() != ':') continue;
    while (!name.empty() && (name[0] == '+' || name[0] == '*')) name.erase(0, 1);
    XMonitor m;
    m.name = name;
    int mmW = 0, mmH = 0;
    if (std::sscanf(geometry.c_str(), "%d/%dx%d/%d+%d+%d", &m.width, &mmW, &m.height, &mmH, &m.x,
                    &m.y) != 6) {
      continue;
    }
    out.push_back(m);
  }
  return out;
}

std::vector<XMonitor> listMonitors(const HeadlessXorg& xorg) {
  return parseMonitors(xorg.output({"xrandr", "--listmonitors"}));
}

std::optional<XMonitor> extraMonitor(const HeadlessXorg& xorg) {
  for (const auto& m : listMonitors(xorg)) {
    if (m.name != "DUMMY0") return m;
  }
  return std::nullopt;
}

}  // namespace tavelo::testing
