#include "control/StreamSize.h"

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
  return {evenSide(w), evenSide(h)};
}

}  // namespace tavelo
