/*
 * Turns wev's text output into a list of pointer events, in the order printed. Each line is first
 * reduced to an event name and the text after it, then further patterns pick out the numbers.
 * Fields that a line doesn't mention keep their defaults, such as axis -1.
 */
#include "support/WevEvents.h"

#include <regex>
#include <sstream>

namespace tavelo::testing {

std::vector<PointerEvent> parseWev(const std::string& text) {
  std::vector<PointerEvent> out;
  std::regex line(R"(wl_pointer\] (\w+): (.*))");
  std::regex xy(R"(x, y: (-?[0-9.]+), (-?[0-9.]+))");
  std::regex button(R"(button: (\d+) \(\w+\), state: (\d))");
  std::regex axis(R"(axis: (\d) \(\w+\), value: (-?[0-9.]+))");
  std::regex discrete(R"(axis: (\d) \(\w+\), discrete: (-?\d+))");
  std::regex source(R"(axis_source: \d+ \((\w+)\))");
  std::istringstream in(text);
  std::string l;
  while (std::getline(in, l)) {
    std::smatch m;
    if (!std::regex_search(l, m, line)) continue;
    PointerEvent e;
    e.kind = m[1];
    std::string rest = m[2];
    std::smatch f;
    if (std::regex_search(rest, f, xy)) {
      e.x = std::stod(f[1]);
      e.y = std::stod(f[2]);
    }
    if (e.kind == "button" && std::regex_search(rest, f, button)) {
      e.button = std::stoi(f[1]);
      e.pressed = f[2] == "1";
    }
    // The kind is still the printed name here; the discrete check below may replace it.
    if (e.kind == "axis" && std::regex_search(rest, f, axis)) {
      e.axis = std::stoi(f[1]);
      e.value = std::stod(f[2]);
    }
    // wev 1.0 prints axis_discrete under the name axis_stop; the steps tell.
    if (std::regex_search(rest, f, discrete)) {
      e.kind = "axis_discrete";
      e.axis = std::stoi(f[1]);
      e.discrete = std::stoi(f[2]);
    }
    // Searches the whole line, because the pattern includes the event name, which `rest` no longer
    // holds.
    if (e.kind == "axis_source" && std::regex_search(l, f, source)) e.source = f[1];
    out.push_back(e);
  }
  return out;
}

}  // namespace tavelo::testing
