#include "control/StreamSize.h"

#include <algorithm>
#include <cmath>

namespace tavelo {

namespace {

// 2 x round(v / 2) with halves away from zero (std::round), so 1053 -> 1054.
int64_t evenSide(double v) { return 2 * static_cast<int64_t>(std::round(v / 2.0)); }

}  // namespace

StreamSize computeStreamSize(double aspect, int64_t deviceW, int64_t deviceH, int64_t capW,
                             int64_t capH) {
  double h = static_cast<double>(capH);
  double w = aspect * h;
  if (w > static_cast<double>(capW)) {
    w = static_cast<double>(capW);
    h = w / aspect;
  }
  // Never more pixels than the phone shows: it would only be scaled down there.
  if (deviceW >= 1 && deviceH >= 1 &&
      (w > static_cast<double>(deviceW) || h > static_cast<double>(deviceH))) {
    w = static_cast<double>(deviceW);
    h = static_cast<double>(deviceH);
  }
  return {std::max(kMinStreamSide, evenSide(w)), std::max(kMinStreamSide, evenSide(h))};
}

std::optional<StreamSize> usableScreenSize(int64_t width, int64_t height) {
  int64_t longSide = std::max(width, height);
  int64_t shortSide = std::min(width, height);
  if (shortSide < kMinStreamSide) return std::nullopt;
  if (static_cast<double>(longSide) > kMaxScreenAspect * static_cast<double>(shortSide))
    return std::nullopt;
  return StreamSize{longSide, shortSide};
}

}  // namespace tavelo
