#pragma once
// Where a captured picture may differ from the one its stream delivered
// before it: rectangles in the picture's own pixels. Too much is harmless
// (the encoder only looks at more rows), too little hides a change, so every
// step here rounds outwards. Pure; any thread.

#include <algorithm>
#include <cstdint>
#include <vector>

namespace tavelo::platform {

struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
  bool operator==(const PictureRect&) const = default;
};

using Damage = std::vector<PictureRect>;

inline Damage wholePicture(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  return {PictureRect{0, 0, width, height}};
}

// `rect` clipped to a width x height picture; empty when it lies outside.
inline PictureRect clipped(const PictureRect& rect, int width, int height) {
  int left = std::max(0, rect.x), top = std::max(0, rect.y);
  int right = std::min(width, rect.x + std::max(0, rect.width));
  int bottom = std::min(height, rect.y + std::max(0, rect.height));
  if (left >= right || top >= bottom) return {};
  return {left, top, right - left, bottom - top};
}

// The rectangles of a sourceWidth x sourceHeight picture that changed, as
// the rectangles of the width x height NV12 picture converted from it. A
// scaled picture takes each pixel from the source pixels around it
// (bilinear: one source pixel each side, more when shrinking), and NV12 keeps
// one chroma sample per 2 x 2 block, so each rectangle grows by that reach
// and out to even edges.
inline Damage scaledDamage(const std::vector<PictureRect>& changed, int sourceWidth,
                           int sourceHeight, int width, int height) {
  Damage out;
  if (sourceWidth <= 0 || sourceHeight <= 0 || width <= 0 || height <= 0) return out;
  const bool same = sourceWidth == width && sourceHeight == height;
  // Source pixels a destination pixel's filter reaches either side.
  const int64_t reachX = same ? 0 : 1 + (sourceWidth + width - 1) / width;
  const int64_t reachY = same ? 0 : 1 + (sourceHeight + height - 1) / height;
  for (const auto& raw : changed) {
    PictureRect r = clipped(raw, sourceWidth, sourceHeight);
    if (r.width == 0) continue;
    // Chroma is subsampled in the source grid too: whole pairs first.
    int64_t left = std::max<int64_t>(0, (r.x & ~1) - reachX);
    int64_t top = std::max<int64_t>(0, (r.y & ~1) - reachY);
    int64_t right = std::min<int64_t>(sourceWidth, r.x + r.width + 1 + reachX);
    int64_t bottom = std::min<int64_t>(sourceHeight, r.y + r.height + 1 + reachY);
    // Into the picture's pixels, rounding outwards.
    int64_t x0 = left * width / sourceWidth;
    int64_t y0 = top * height / sourceHeight;
    int64_t x1 = (right * width + sourceWidth - 1) / sourceWidth;
    int64_t y1 = (bottom * height + sourceHeight - 1) / sourceHeight;
    if (!same) {
      x0 -= 1, y0 -= 1, x1 += 1, y1 += 1;
    }
    x0 &= ~int64_t{1};
    y0 &= ~int64_t{1};
    x1 += x1 & 1;
    y1 += y1 & 1;
    PictureRect d = clipped(PictureRect{static_cast<int>(x0), static_cast<int>(y0),
                                        static_cast<int>(x1 - x0), static_cast<int>(y1 - y0)},
                            width, height);
    if (d.width > 0) out.push_back(d);
  }
  return out;
}

}  // namespace tavelo::platform
