#pragma once
// The settings the controller reads, each checked against its sane range when
// it is read: a value that is not a number, or lies outside the range, gives
// way to the registered default, with one log line naming the key, the value
// found and the value used. Pure: the caller fetches the stored text and logs
// the line.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tavelo {

struct IntegerSetting {
  std::string_view key;
  int64_t min;
  int64_t max;
  int64_t fallback;  // the registered value
};

namespace settings {
inline constexpr IntegerSetting fps{"fps", 1, 240, 60};
inline constexpr IntegerSetting bitrate{"bitrate", 100'000, 200'000'000, 24'000'000};
inline constexpr IntegerSetting streamWidth{"streamWidth", 16, 8192, 2340};
inline constexpr IntegerSetting streamHeight{"streamHeight", 16, 8192, 1080};
// Seconds the monitor stays after the phone drops. Up to an hour: a monitor
// that outlives its phone longer only stands in the user's way.
inline constexpr IntegerSetting gracePeriod{"gracePeriod", 1, 3600, 20};
inline constexpr std::string_view presetKey = "preset";
inline constexpr std::string_view presetFallback = "seimbang";
}  // namespace settings

template <typename T>
struct CheckedSetting {
  T value;
  // Set when the value found was replaced: "Tavelo: pengaturan ...".
  std::optional<std::string> logLine;
};

// `found` is the stored text of the key (an integer in decimal), empty when no
// domain has the key, which counts as the registered value.
CheckedSetting<int64_t> checkInteger(const IntegerSetting& setting,
                                     const std::optional<std::string>& found);

// The preset key must be one of "besar", "seimbang", "luas".
CheckedSetting<std::string> checkPresetSetting(const std::optional<std::string>& found);

}  // namespace tavelo
