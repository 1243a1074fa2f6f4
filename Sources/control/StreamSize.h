#pragma once
// The stream size for a phone: as large as the caps allow at the phone's
// aspect, never larger than the phone's own screen, each side even. Pure.

#include <cstdint>
#include <optional>

namespace tavelo {

struct StreamSize {
  int64_t width = 0;
  int64_t height = 0;
  bool operator==(const StreamSize&) const = default;
};

// The narrowest screen shape taken from a hello (long side over short side),
// and the smallest side a stream has; anything narrower is no phone's.
inline constexpr double kMaxScreenAspect = 4.0;
inline constexpr int64_t kMinStreamSide = 16;

// The phone's screen from its hello, as long side x short side, or empty when
// the hello gives no usable size: a side below kMinStreamSide (0 included) or
// a shape narrower than 1:4 (65535 x 1 would make a stream 0 pixels high).
// Empty means the same as no hello: the default shape.
std::optional<StreamSize> usableScreenSize(int64_t width, int64_t height);

// `aspect` is long side over short side (>= 1); `deviceW` x `deviceH` is the
// phone's long and short side, 0 when it is not known; the caps come from the
// "streamWidth" and "streamHeight" settings. Each side is at least
// kMinStreamSide, whatever the inputs.
StreamSize computeStreamSize(double aspect, int64_t deviceW, int64_t deviceH, int64_t capW,
                             int64_t capH);

}  // namespace tavelo
