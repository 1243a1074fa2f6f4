#pragma once
// The stream size for a phone: as large as the caps allow at the phone's
// aspect, never larger than the phone's own screen, each side even. Pure.

#include <cstdint>

namespace tavelo {

struct StreamSize {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const StreamSize&) const = default;
};

// `aspect` is long side over short side (>= 1); `deviceW` x `deviceH` is the
// phone's long and short side, 0 when it is not known; the caps come from the
// "streamWidth" and "streamHeight" settings.
StreamSize computeStreamSize(double aspect, int64_t deviceW, int64_t deviceH, int64_t capW,
                             int64_t capH);

}  // namespace tavelo
