#include "e2e/harness/Monitors.h"

#include <regex>
#include <sstream>

#include "support/HeadlessXorg.h"

namespace tavelo::testing {

std::vector<XMonitor> parseMonitors(std::string_view text) {
  // " 1: +DUMMY1 2340/619x1080/286+1920+0  DUMMY1", or with a monitor name
  // of its own that may hold spaces: " 1: Tavelo (HP) 1600/149x720/67+1920+0  DUMMY1".
  static const std::regex line(
      R"(^\s*\d+:\s+[+*]*(.*?)\s+(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)(\s|$))");
  std::vector<XMonitor> out;
  std::istringstream lines{std::string(text)};
  std::string l;
  while (std::getline(lines, l)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    out.push_back(XMonitor{m[1].str(), std::stoi(m[4].str()), std::stoi(m[5].str()),
                           std::stoi(m[2].str()), std::stoi(m[3].str())});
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
