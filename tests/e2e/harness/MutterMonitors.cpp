/*
 * Reads Mutter's monitor state as the text gdbus prints. One pass notes the current mode's size
 * for each connector, a second walks the logical monitors and joins place and scale with that size
 * by connector name.
 */
#include "e2e/harness/MutterMonitors.h"

#include <map>
#include <regex>

#include "support/HeadlessMutter.h"

namespace tavelo::testing {

// The monitors other than Mutter's own Meta-0, from DisplayConfig's logical
// monitors and each one's current mode.
std::vector<MutterMonitor> extraMonitors(const HeadlessMutter& mutter) {
  std::string text =
      mutter.output({"gdbus", "call", "--session", "--dest", "org.gnome.Mutter.DisplayConfig",
                     "--object-path", "/org/gnome/Mutter/DisplayConfig", "--method",
                     "org.gnome.Mutter.DisplayConfig.GetCurrentState"});
  // Each mode tuple belongs to the connector named last before it.
  std::map<std::string, std::pair<int, int>> modes;
  std::regex token(
      R"(\(\('(Meta-\d+)',|\('(\d+)x(\d+)@[0-9.]+', \d+, \d+, [0-9.]+, [0-9.]+, \[[^\]]*\], \{([^}]*)\}\))");
  std::string connector;
  for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
    if ((*it)[1].matched) {
      connector = (*it)[1];
    } else if (std::string((*it)[4]).find("'is-current': <true>") != std::string::npos) {
      modes[connector] = {std::stoi((*it)[2]), std::stoi((*it)[3])};
    }
  }
  std::vector<MutterMonitor> out;
  std::regex logical(R"(\((-?\d+), (-?\d+), ([0-9.]+), (?:uint32 )?\d+, \w+, \[\('(Meta-\d+)')");
  for (std::sregex_iterator it(text.begin(), text.end(), logical), end; it != end; ++it) {
    std::string name = (*it)[4];
    // A connector without a current mode is left out; testing with count() also keeps modes[name]
    // below from adding an empty entry.
    if (name == "Meta-0" || !modes.count(name)) continue;
    out.push_back({name, std::stoi((*it)[1]), std::stoi((*it)[2]), modes[name].first,
                   modes[name].second, std::stod((*it)[3])});
  }
  return out;
}

}  // namespace tavelo::testing
