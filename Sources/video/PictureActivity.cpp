#include "video/PictureActivity.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace tavelo {
namespace {

// Every fourth pixel of every fourth row: about a 16th of the picture, a
// tenth of a millisecond for a phone's screen.
constexpr int kStep = 4;
// What even a flat changed row costs the encoder (macroblock headers), in
// activity units per pixel.
constexpr double kFloorPerPixel = 0.5;

// Detail at (x, y), x and y at least 1: the differences to the left and above.
inline int detailAt(const uint8_t* line, const uint8_t* above, int x) {
  return std::abs(line[x] - line[x - 1]) + std::abs(line[x] - above[x]);
}

}  // namespace

double pictureActivity(const platform::PixelBuffer& picture) {
  const int width = picture.width();
  const int height = picture.height();
  if (width < 2 || height < 2) return 0;
  const int stride = picture.yStride();
  uint64_t sum = 0;
  uint64_t samples = 0;
  for (int row = 1; row < height; row += kStep) {
    const uint8_t* line = picture.yPlane() + static_cast<ptrdiff_t>(row) * stride;
    for (int x = 1; x < width; x += kStep) {
      sum += static_cast<uint64_t>(detailAt(line, line - stride, x));
      ++samples;
    }
  }
  double perPixel = static_cast<double>(sum) / static_cast<double>(samples);
  return static_cast<double>(width) * height * (perPixel + kFloorPerPixel);
}

double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before) {
  return changeActivity(picture, before, {RowRange{0, picture.height()}});
}

double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before,
                      const std::vector<RowRange>& rows) {
  const int width = picture.width();
  const int height = picture.height();
  if (before.width() != width || before.height() != height) return pictureActivity(picture);
  if (width < 2 || height < 2) return 0;
  const int stride = picture.yStride();
  const int strideBefore = before.yStride();
  uint64_t sum = 0;
  uint64_t changedSamples = 0;
  // The grid is the whole picture's, wherever the rows lie: samples 1, 1 +
  // kStep, ... in each direction.
  const uint64_t samples = static_cast<uint64_t>((width - 2) / kStep + 1) *
                           static_cast<uint64_t>((height - 2) / kStep + 1);
  for (const auto& range : rows) {
    // The first grid row at or below the range's top.
    int first = std::max(1, range.top);
    first += (kStep - (first - 1) % kStep) % kStep;
    for (int row = first; row < std::min(height, range.bottom); row += kStep) {
      const uint8_t* line = picture.yPlane() + static_cast<ptrdiff_t>(row) * stride;
      const uint8_t* old = before.yPlane() + static_cast<ptrdiff_t>(row) * strideBefore;
      // Without a branch and with a row's totals in 32 bits (at most 510 a
      // sample) the compiler vectorises the loop: a full change's look took
      // half a millisecond of the encode stage, a third of that now. An
      // unchanged sample adds nothing to the sum (twice a zero difference).
      uint32_t rowSum = 0;
      uint32_t rowChanged = 0;
      for (int x = 1; x < width; x += kStep) {
        int difference = std::abs(line[x] - old[x]);
        rowChanged += difference != 0 ? 1u : 0u;
        // Twice the difference stands for the two differences of the
        // picture's own measure, which the size model is made for.
        rowSum +=
            static_cast<uint32_t>(std::min(2 * difference, detailAt(line, line - stride, x) + 8));
      }
      sum += rowSum;
      changedSamples += rowChanged;
    }
  }
  double area = static_cast<double>(width) * height / static_cast<double>(samples);
  return area * (static_cast<double>(sum) + kFloorPerPixel * static_cast<double>(changedSamples));
}

}  // namespace tavelo
