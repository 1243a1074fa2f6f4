#include "platform/linux/CaptureNv12.h"

#include <algorithm>

namespace tavelo::platform::linux {
namespace {

// BT.709 with video range: Y' = 16 + 219/255 (Kr R + Kg G + Kb B), in 16-bit
// fixed point; each row's coefficients sum to what the range needs (56285 for
// luma, 0 for chroma) so that grey stays grey.
constexpr int kYR = 11966, kYG = 40255, kYB = 4064;
constexpr int kUR = -6596, kUG = -22188, kUB = 28784;
constexpr int kVR = 28784, kVG = -26145, kVB = -2639;

inline uint8_t luma(const uint8_t* p) {
  return static_cast<uint8_t>((kYB * p[0] + kYG * p[1] + kYR * p[2] + (16 << 16) + (1 << 15)) >>
                              16);
}

// From the sums of `n` pixels' channels (n = 1, 2 or 4: the shift is 16 + log2 n).
inline void chroma(int b, int g, int r, int shift, uint8_t* uv) {
  int half = 1 << (shift - 1);
  uv[0] = static_cast<uint8_t>((kUB * b + kUG * g + kUR * r + (128 << shift) + half) >> shift);
  uv[1] = static_cast<uint8_t>((kVB * b + kVG * g + kVR * r + (128 << shift) + half) >> shift);
}

// Built twice, the machine's AVX2 chosen when it starts: the 32-bit products
// cost SSE2 (the baseline) several instructions each; with AVX2 the whole
// picture converts in about two thirds of the time (and under half of
// libswscale's).
#define TAVELO_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))

TAVELO_VECTOR_CLONES void lumaRow(const uint8_t* __restrict src, uint8_t* __restrict y, int width) {
  for (int x = 0; x < width; ++x) y[x] = luma(src + 4 * x);
}

// One chroma row from two source rows (the same row twice at an odd bottom).
TAVELO_VECTOR_CLONES void chromaRow(const uint8_t* __restrict a, const uint8_t* __restrict b,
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

}  // namespace

void convertBgrxRowsToNv12(const uint8_t* source, int stride, int top, int bottom,
                           PixelBuffer& out) {
  int width = out.width();
  bottom = std::min(bottom, out.height());
  for (int row = top & ~1; row < bottom; row += 2) {
    const uint8_t* a = source + static_cast<size_t>(row) * stride;
    bool pair = row + 1 < out.height();
    const uint8_t* b = pair ? a + stride : a;
    lumaRow(a, out.yPlane() + static_cast<size_t>(row) * out.yStride(), width);
    if (pair) lumaRow(b, out.yPlane() + static_cast<size_t>(row + 1) * out.yStride(), width);
    chromaRow(a, b, out.uvPlane() + static_cast<size_t>(row / 2) * out.uvStride(), width);
  }
}

}  // namespace tavelo::platform::linux
