/*
 * Turns stored settings into values the program can use, with a log line for each replacement. A
 * check reduces the stored variant to a number or text, tests it, and on failure pairs the
 * fallback with a line built by shown() and replacedLine(). The stream caps go through the integer
 * check first and are then judged together. Nothing is kept between calls.
 */
#include "control/SettingsCheck.h"

#include <algorithm>
#include <charconv>

namespace tavelo {

namespace {

std::string_view trimmed(std::string_view text) {
  const char* spaces = " \t\r\n";
  auto first = text.find_first_not_of(spaces);
  // Blank text ends here, since substr would throw on npos.
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(spaces);
  return text.substr(first, last - first + 1);
}

// A whole decimal integer, nothing before or after it but blanks: "60fps" or
// "6e1" are not numbers to a user who wrote them by hand.
std::optional<int64_t> parseInteger(std::string_view text) {
  text = trimmed(text);
  // from_chars accepts a minus but no plus, so "+60" is stripped to "60"; a lone "+" becomes empty
  // and is refused.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Overflow sets ec, and a leftover character leaves end short of the text's end, as in "6 0";
  // both give no value.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// The value as the log line quotes it; a value of another kind also names
// its kind, since its text alone ("60") may look right.
// Appended piece by piece: GCC 12's optimiser reports a false overlap in
// a literal + std::string chain here, which breaks the Release build.
std::string quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  out.append(text);
  out.push_back('"');
  return out;
}

std::string shown(const SettingValue& found) {
  if (const auto* number = std::get_if<int64_t>(&found)) return quoted(std::to_string(*number));
  if (const auto* text = std::get_if<std::string>(&found)) return quoted(*text);
  // std::get throws for any other alternative, so a kind added to SettingValue needs its own
  // branch above.
  const auto& other = std::get<OtherKindValue>(found);
  std::string out = quoted(other.text);
  out.append(" berjenis ").append(other.kind);
  return out;
}

std::string replacedLine(std::string_view key, const std::string& found, const std::string& range,
                         const std::string& used) {
  return "Tavelo: pengaturan " + std::string(key) + " " + found + " tidak berlaku (" + range +
         "), pakai " + used;
}

std::optional<int64_t> integerIn(const SettingValue& found) {
  if (const auto* number = std::get_if<int64_t>(&found)) return *number;
  if (const auto* text = std::get_if<std::string>(&found)) return parseInteger(*text);
  // Refused even when its text would parse.
  return std::nullopt;
}

std::string sizeText(int64_t width, int64_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

}  // namespace

CheckedSetting<int64_t> checkInteger(const IntegerSetting& setting,
                                     const std::optional<SettingValue>& found) {
  // A missing key is normal and takes the fallback without a log line.
  if (!found) return {setting.fallback, std::nullopt};
  auto value = integerIn(*found);
  // Both bounds are inclusive: for fps, 240 is kept, while 241 gives 60 and a log line.
  if (value && *value >= setting.min && *value <= setting.max) return {*value, std::nullopt};
  std::string range = std::to_string(setting.min) + " sampai " + std::to_string(setting.max);
  return {setting.fallback,
          replacedLine(setting.key, shown(*found), range, std::to_string(setting.fallback))};
}

CheckedSetting<std::string> checkPresetSetting(const std::optional<SettingValue>& found) {
  std::string fallback(settings::presetFallback);
  if (!found) return {fallback, std::nullopt};
  if (const auto* text = std::get_if<std::string>(&*found)) {
    // The match is exact, unlike the integers: "Besar" or " besar" falls back.
    for (const char* key : {"besar", "seimbang", "luas"})
      if (*text == key) return {*text, std::nullopt};
  }
  return {fallback,
          replacedLine(settings::presetKey, shown(*found), "besar, seimbang, luas", fallback)};
}

CheckedStreamCaps checkStreamCaps(const std::optional<SettingValue>& width,
                                  const std::optional<SettingValue>& height) {
  CheckedStreamCaps out;
  auto w = checkInteger(settings::streamWidth, width);
  auto h = checkInteger(settings::streamHeight, height);
  for (auto* line : {&w.logLine, &h.logLine})
    if (*line) out.logLines.push_back(**line);
  out.caps = {w.value, h.value};
  // Ordering the sides lets one test cover portrait and landscape. The sides compared are already
  // checked ones: width 8192 with an unreadable height becomes 8192 by 1080, and at the 4:1 limit
  // 8192 exceeds 4320, so both sides return to 2340x1080 with two log lines. A pair exactly at the
  // limit, such as 4000x1000, is kept.
  int64_t longSide = std::max(w.value, h.value);
  int64_t shortSide = std::min(w.value, h.value);
  if (static_cast<double>(longSide) > kMaxScreenAspect * static_cast<double>(shortSide)) {
    StreamSize registered{settings::streamWidth.fallback, settings::streamHeight.fallback};
    out.logLines.push_back("Tavelo: pengaturan streamWidth dan streamHeight \"" +
                           sizeText(w.value, h.value) +
                           "\" tidak berlaku (perbandingan sisi 1:4 sampai 4:1), pakai " +
                           sizeText(registered.width, registered.height));
    out.caps = registered;
  }
  return out;
}

}  // namespace tavelo
