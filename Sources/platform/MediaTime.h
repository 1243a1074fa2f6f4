#pragma once
// A rational media time (value / timescale seconds) with a validity flag: what
// capture stamps its frames with and what the compressor takes as presentation
// time. Arithmetic is exact on a common timescale. A plain value.

#include <cmath>
#include <cstdint>
#include <limits>
#include <numeric>

namespace tavelo::platform {

struct MediaTime {
  int64_t value = 0;
  int32_t timescale = 0;
  bool valid = false;

  static constexpr MediaTime invalid() { return {}; }
  static constexpr MediaTime make(int64_t value, int32_t timescale) {
    return {value, timescale, timescale > 0};
  }
  static constexpr MediaTime fromNanos(uint64_t nanos) {
    return make(static_cast<int64_t>(nanos), 1'000'000'000);
  }

  // Seconds as a double; NaN when invalid.
  double seconds() const {
    if (!valid) return std::numeric_limits<double>::quiet_NaN();
    return static_cast<double>(value) / timescale;
  }
  // The same instant on another timescale, rounded toward negative infinity.
  int64_t valueIn(int64_t otherTimescale) const {
    if (!valid) return 0;
    __int128 scaled = static_cast<__int128>(value) * otherTimescale;
    __int128 q = scaled / timescale;
    if (scaled % timescale != 0 && scaled < 0) --q;
    return static_cast<int64_t>(q);
  }
};

// -1, 0 or 1 as a is earlier than, equal to or later than b. Invalid times
// compare as equal to each other and earlier than any valid time.
inline int compare(const MediaTime& a, const MediaTime& b) {
  if (!a.valid || !b.valid) return a.valid == b.valid ? 0 : (a.valid ? 1 : -1);
  __int128 lhs = static_cast<__int128>(a.value) * b.timescale;
  __int128 rhs = static_cast<__int128>(b.value) * a.timescale;
  return lhs < rhs ? -1 : (lhs > rhs ? 1 : 0);
}

// Sum on the least common timescale; invalid when either side is invalid.
inline MediaTime add(const MediaTime& a, const MediaTime& b) {
  if (!a.valid || !b.valid) return MediaTime::invalid();
  int64_t scale = std::lcm(static_cast<int64_t>(a.timescale), static_cast<int64_t>(b.timescale));
  if (scale > std::numeric_limits<int32_t>::max()) return MediaTime::invalid();
  int64_t value = a.value * (scale / a.timescale) + b.value * (scale / b.timescale);
  return MediaTime::make(value, static_cast<int32_t>(scale));
}

inline bool operator==(const MediaTime& a, const MediaTime& b) {
  return a.valid == b.valid && (!a.valid || compare(a, b) == 0);
}

}  // namespace tavelo::platform
