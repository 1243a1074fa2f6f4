#pragma once
// Desktop-like NV12 pictures for tests and benchmarks: a flat background, a
// panel bar, two windows with title bars and lines of text-like glyphs, and a
// third window that moves a few pixels per frame. Deterministic per frame index.

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/PixelBuffer.h"

namespace tavelo::testing {

inline void fillRect(platform::PixelBuffer& p, int x, int y, int w, int h, uint8_t luma, uint8_t cb,
                     uint8_t cr) {
  int x0 = std::clamp(x, 0, p.width()), x1 = std::clamp(x + w, 0, p.width());
  int y0 = std::clamp(y, 0, p.height()), y1 = std::clamp(y + h, 0, p.height());
  if (x0 >= x1 || y0 >= y1) return;
  for (int row = y0; row < y1; ++row)
    std::memset(p.yPlane() + row * p.yStride() + x0, luma, x1 - x0);
  for (int row = y0 / 2; row < (y1 + 1) / 2; ++row) {
    uint8_t* line = p.uvPlane() + row * p.uvStride();
    for (int c = x0 / 2; c < (x1 + 1) / 2; ++c) {
      line[2 * c] = cb;
      line[2 * c + 1] = cr;
    }
  }
}

// Rows of pseudo-random dark "glyphs" on a light area, like lines of text.
inline void textBlock(platform::PixelBuffer& p, int x, int y, int w, int h, uint32_t seed) {
  fillRect(p, x, y, w, h, 235, 128, 128);
  uint32_t state = seed * 2654435761u + 1;
  for (int line = y + 8; line + 12 < y + h; line += 18) {
    for (int gx = x + 8; gx + 7 < x + w - 8; gx += 8) {
      state = state * 1664525u + 1013904223u;
      if ((state >> 28) < 3) continue;  // word gaps
      for (int row = 0; row < 12; ++row) {
        uint8_t* px = p.yPlane() + (line + row) * p.yStride() + gx;
        uint32_t bits = (state >> (row % 16)) & 0x3f;
        for (int b = 0; b < 6; ++b) px[b] = (bits >> b) & 1 ? 40 : 235;
      }
    }
  }
}

inline void desktopFrame(platform::PixelBuffer& p, int frame) {
  const int w = p.width(), h = p.height();
  fillRect(p, 0, 0, w, h, 90, 150, 110);                 // wallpaper
  fillRect(p, 0, 0, w, 28, 50, 128, 128);                // panel
  fillRect(p, w / 20, h / 10, w / 2, 26, 70, 160, 120);  // window 1 title
  textBlock(p, w / 20, h / 10 + 26, w / 2, h / 2, 1);
  fillRect(p, w * 6 / 10, h / 6, w / 3, 26, 70, 160, 120);  // window 2 title
  textBlock(p, w * 6 / 10, h / 6 + 26, w / 3, h * 2 / 3, 2);
  // A window dragged across the screen.
  int mx = (frame * 7) % std::max(1, w - w / 4);
  int my = h / 3 + (frame * 3) % std::max(1, h / 3);
  fillRect(p, mx, my, w / 4, 24, 60, 100, 170);
  textBlock(p, mx, my + 24, w / 4, h / 4, 3);
}

}  // namespace tavelo::testing
