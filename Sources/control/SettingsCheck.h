#pragma once
// The settings the controller reads, each checked against its sane range when
// it is read: a value that is not a number, lies outside the range, or is of
// a kind the system never writes (a list, a size, a floating-point number in
// a hand-edited file) gives way to the registered default, with one log line
// naming the key, the value found and the value used. The two stream caps are
// also checked as a pair, since together they bound the stream's shape. Pure:
// the caller fetches the stored values and logs the lines.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/UserDefaults.h"
#include "control/StreamSize.h"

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
inline constexpr IntegerSetting streamWidth{"streamWidth", kMinStreamSide, 8192, 2340};
inline constexpr IntegerSetting streamHeight{"streamHeight", kMinStreamSide, 8192, 1080};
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

// `found` is the stored value of the key (UserDefaults::valueForKey), empty
// when no domain has the key, which counts as the registered value. A string
// must be a whole decimal integer.
CheckedSetting<int64_t> checkInteger(const IntegerSetting& setting,
                                     const std::optional<SettingValue>& found);

// The preset key must be one of "besar", "seimbang", "luas".
CheckedSetting<std::string> checkPresetSetting(const std::optional<SettingValue>& found);

struct CheckedStreamCaps {
  StreamSize caps;
  // One line for each side out of its range, then one for a pair of sides
  // each in range whose shape is narrower than 1:4 or 4:1.
  std::vector<std::string> logLines;
};

// "streamWidth" and "streamHeight": each side as checkInteger does; then a
// pair narrower than a phone can be (1001 x 17 would make a 36 x 18 stream)
// gives way to the registered pair as a whole.
CheckedStreamCaps checkStreamCaps(const std::optional<SettingValue>& width,
                                  const std::optional<SettingValue>& height);

}  // namespace tavelo
