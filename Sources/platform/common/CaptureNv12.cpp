#include "platform/common/CaptureNv12.h"

#include <algorithm>

namespace tavelo::platform {
namespace {

// BT.709 with video range: Y' = 16 + 219/255 (Kr R + Kg G + Kb B), in 16-bit
// fixed point; each row's coefficients sum to what the range needs (56285 for
// luma, 0 for chroma) so that grey stays grey.
constexpr int kYR = 11966, kYG = 40255, kYB = 4064;
constexpr int kUR = -6596, kUG = -22188, kUB = 28784;
constexpr int kVR = 28784, kVG = -26145, kVB = -2639;

// Everything below is inlined into each of the two entry points, so that the
// vectoriser works on it once for AVX2 and once for the baseline.
#define TAVELO_INLINE inline __attribute__((always_inline))

TAVELO_INLINE uint8_t luma(const uint8_t* p) {
  return static_cast<uint8_t>((kYB * p[0] + kYG * p[1] + kYR * p[2] + (16 << 16) + (1 << 15)) >>
                              16);
}

// From the sums of `n` pixels' channels (n = 1, 2 or 4: the shift is 16 + log2 n).
TAVELO_INLINE void chroma(int b, int g, int r, int shift, uint8_t* uv) {
  int half = 1 << (shift - 1);
  uv[0] = static_cast<uint8_t>((kUB * b + kUG * g + kUR * r + (128 << shift) + half) >> shift);
  uv[1] = static_cast<uint8_t>((kVB * b + kVG * g + kVR * r + (128 << shift) + half) >> shift);
}

TAVELO_INLINE void lumaRow(const uint8_t* __restrict src, uint8_t* __restrict y, int width) {
  for (int x = 0; x < width; ++x) y[x] = luma(src + 4 * x);
}

// One chroma row from two source rows (the same row twice at an odd bottom).
TAVELO_INLINE void chromaRow(const uint8_t* __restrict a, const uint8_t* __restrict b,
                             uint8_t* __restrict uv, int width) {
  int pairs = width / 2;
  for (int x = 0; x < pairs; ++x) {
    const uint8_t* p = a + 8 * x;
    const uint8_t* q = b + 8 * x;
    int sb = p[0] + p[4] + q[0] + q[4];
    int sg = p[1] + p[5] + q[1] + q[5];
    int sr = p[2] + p[6] + q[2] + q[6];
    chroma(sb, sg, sr, 18, uv + 2 * x);
  }
  if (width & 1) {
    const uint8_t* p = a + 8 * pairs;
    const uint8_t* q = b + 8 * pairs;
    chroma(p[0] + q[0], p[1] + q[1], p[2] + q[2], 17, uv + 2 * pairs);
  }
}

TAVELO_INLINE void convertRows(const uint8_t* source, int stride, int top, int bottom,
                               PixelBuffer& out) {
  int width = out.width();
  for (int row = top & ~1; row < bottom; row += 2) {
    const uint8_t* a = source + static_cast<size_t>(row) * stride;
    bool pair = row + 1 < out.height();
    const uint8_t* b = pair ? a + stride : a;
    lumaRow(a, out.yPlane() + static_cast<size_t>(row) * out.yStride(), width);
    if (pair) lumaRow(b, out.yPlane() + static_cast<size_t>(row + 1) * out.yStride(), width);
    chromaRow(a, b, out.uvPlane() + static_cast<size_t>(row / 2) * out.uvStride(), width);
  }
}

// The 32-bit products cost SSE2 (x86-64's baseline) several instructions
// each; with AVX2 the whole picture converts in about two thirds of the time
// (and under half of libswscale's). Chosen by a plain CPU check rather than
// an ifunc, whose resolver would run before a sanitizer's runtime is up.
#if defined(__x86_64__)
__attribute__((target("avx2"))) void convertRowsAvx2(const uint8_t* source, int stride, int top,
                                                     int bottom, PixelBuffer& out) {
  convertRows(source, stride, top, bottom, out);
}
#endif

void convertRowsBaseline(const uint8_t* source, int stride, int top, int bottom, PixelBuffer& out) {
  convertRows(source, stride, top, bottom, out);
}

}  // namespace

void convertBgrxRowsToNv12(const uint8_t* source, int stride, int top, int bottom,
                           PixelBuffer& out) {
  bottom = std::min(bottom, out.height());
#if defined(__x86_64__)
  static const bool avx2 = __builtin_cpu_supports("avx2");
  if (avx2) return convertRowsAvx2(source, stride, top, bottom, out);
#endif
  convertRowsBaseline(source, stride, top, bottom, out);
}

}  // namespace tavelo::platform
