#include "control/SettingsCheck.h"

#include <charconv>

namespace tavelo {

namespace {

std::string_view trimmed(std::string_view text) {
  const char* spaces = " \t\r\n";
  auto first = text.find_first_not_of(spaces);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

// A whole decimal integer, nothing before or after it but blanks: "60fps" or
// "6e1" are not numbers to a user who wrote them by hand.
std::optional<int64_t> parseInteger(std::string_view text) {
  text = trimmed(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string replacedLine(std::string_view key, const std::string& found, const std::string& range,
                         const std::string& used) {
  return "Tavelo: pengaturan " + std::string(key) + " \"" + found + "\" tidak berlaku (" + range +
         "), pakai " + used;
}

}  // namespace

CheckedSetting<int64_t> checkInteger(const IntegerSetting& setting,
                                     const std::optional<std::string>& found) {
  if (!found) return {setting.fallback, std::nullopt};
  auto value = parseInteger(*found);
  if (value && *value >= setting.min && *value <= setting.max) return {*value, std::nullopt};
  std::string range = std::to_string(setting.min) + " sampai " + std::to_string(setting.max);
  return {setting.fallback,
          replacedLine(setting.key, *found, range, std::to_string(setting.fallback))};
}

CheckedSetting<std::string> checkPresetSetting(const std::optional<std::string>& found) {
  std::string fallback(settings::presetFallback);
  if (!found) return {fallback, std::nullopt};
  for (const char* key : {"besar", "seimbang", "luas"})
    if (*found == key) return {*found, std::nullopt};
  return {fallback, replacedLine(settings::presetKey, *found, "besar, seimbang, luas", fallback)};
}

}  // namespace tavelo
