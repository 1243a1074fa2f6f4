/*
 * Turns sway's output list into plain structs and applies the parking rules to them. parkCommand
 * and isParked are a pair: the mode and position that one writes are what the other recognises, so
 * they must change together.
 */
#include "platform/wlroots/SwayOutputs.h"

#include <algorithm>

namespace tavelo::platform::wlroots {

std::vector<SwayOutput> parseOutputs(const nlohmann::json& reply) {
  std::vector<SwayOutput> out;
  if (!reply.is_array()) return out;
  for (const auto& o : reply) {
    // An entry without a usable name is skipped, since commands address outputs by name. Other
    // missing fields keep the struct's defaults.
    if (!o.is_object() || !o.contains("name") || !o["name"].is_string()) continue;
    SwayOutput s;
    s.name = o["name"].get<std::string>();
    s.active = o.value("active", false);
    if (o.contains("rect") && o["rect"].is_object()) {
      const auto& r = o["rect"];
      s.x = r.value("x", 0);
      s.y = r.value("y", 0);
      s.width = r.value("width", 0);
      s.height = r.value("height", 0);
    }
    if (o.contains("scale") && o["scale"].is_number()) s.scale = o["scale"].get<double>();
    if (o.contains("current_mode") && o["current_mode"].is_object()) {
      const auto& m = o["current_mode"];
      s.modeWidth = m.value("width", 0);
      s.modeHeight = m.value("height", 0);
      s.refreshMilliHz = m.value("refresh", 0);
    }
    if (o.contains("transform") && o["transform"].is_string()) {
      s.transform = o["transform"].get<std::string>();
    }
    out.push_back(std::move(s));
  }
  return out;
}

bool isCreatedOutput(const SwayOutput& output) { return output.name.rfind("HEADLESS-", 0) == 0; }

bool isParked(const SwayOutput& output) {
  // Compares the mode in pixels, not the layout rectangle. An output listed without a current mode
  // has size 0 and so is not parked.
  return isCreatedOutput(output) && output.modeWidth == kParkedSize &&
         output.modeHeight == kParkedSize && output.x >= kParkedAt;
}

int desktopRightEdge(const std::vector<SwayOutput>& outputs, const std::set<std::string>& except) {
  int edge = 0;
  for (const auto& o : outputs) {
    // A parked output would otherwise push the edge to 32032. Outputs at 0 and 1920 with widths
    // 1920 and 1280 give 3200.
    if (!o.active || except.count(o.name) || isParked(o)) continue;
    edge = std::max(edge, o.x + o.width);
  }
  return edge;
}

std::string parkCommand(const std::string& name) {
  // Scale and transform are reset too, so nothing of the last monitor's setup remains on the
  // parked output.
  return "output " + name + " mode " + std::to_string(kParkedSize) + "x" +
         std::to_string(kParkedSize) + "@60Hz position " + std::to_string(kParkedAt) + " " +
         std::to_string(kParkedAt) + " scale 1 transform normal";
}

}  // namespace tavelo::platform::wlroots
