#include "video/PictureActivity.h"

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

}  // namespace

double pictureActivity(const platform::PixelBuffer& picture, bool whole) {
  int top = whole ? 0 : picture.changedTop();
  int bottom = whole ? picture.height() : picture.changedBottom();
  int rows = whole ? picture.height() : picture.changedRows();
  if (rows <= 0 || bottom <= top) return 0;
  const int width = picture.width();
  const int stride = picture.yStride();
  const uint8_t* y = picture.yPlane();
  uint64_t sum = 0;
  uint64_t samples = 0;
  for (int row = top + 1; row < bottom; row += kStep) {
    const uint8_t* line = y + static_cast<ptrdiff_t>(row) * stride;
    const uint8_t* above = line - stride;
    for (int x = 1; x < width; x += kStep) {
      sum += static_cast<uint64_t>(std::abs(line[x] - line[x - 1]) + std::abs(line[x] - above[x]));
      ++samples;
    }
  }
  double pixels = static_cast<double>(rows) * width;
  double perPixel = samples > 0 ? static_cast<double>(sum) / static_cast<double>(samples) : 0;
  // The band may hold unchanged rows between the changed ones; its mean
  // detail stands for theirs.
  return pixels * (perPixel + kFloorPerPixel);
}

double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before) {
  if (before.width() != picture.width() || before.height() != picture.height()) {
    return pictureActivity(picture, false);
  }
  int top = picture.changedTop();
  int bottom = picture.changedBottom();
  int rows = picture.changedRows();
  if (rows <= 0 || bottom <= top) return 0;
  const int width = picture.width();
  uint64_t sum = 0;
  uint64_t samples = 0;
  for (int row = top; row < bottom; row += kStep) {
    const uint8_t* a = picture.yPlane() + static_cast<ptrdiff_t>(row) * picture.yStride();
    const uint8_t* b = before.yPlane() + static_cast<ptrdiff_t>(row) * before.yStride();
    for (int x = 0; x < width; x += kStep) {
      sum += static_cast<uint64_t>(std::abs(a[x] - b[x]));
      ++samples;
    }
  }
  double pixels = static_cast<double>(rows) * width;
  // Twice the difference: one difference per pixel against the two of the
  // picture's own measure, which the rate control's model is made for.
  double perPixel = samples > 0 ? 2.0 * static_cast<double>(sum) / static_cast<double>(samples) : 0;
  return pixels * (perPixel + kFloorPerPixel);
}

}  // namespace tavelo
