// BGRX to NV12 at the stream size: the row converter against the BT.709
// formula and libswscale, and a frame converted from its changed rows (the
// rest taken from the previous frame) against the same frame converted whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "platform/common/CaptureConverter.h"
#include "platform/common/CaptureNv12.h"

extern "C" {
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace tavelo::platform::linux {
namespace {

struct Picture {
  int width, height;
  std::vector<uint8_t> bgrx;
  int stride() const { return width * 4; }
  void set(int x, int y, uint32_t rgb) {
    uint8_t* p = &bgrx[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = rgb & 0xff;
    p[1] = (rgb >> 8) & 0xff;
    p[2] = (rgb >> 16) & 0xff;
    p[3] = 0;
  }
};

Picture noise(int width, int height, unsigned seed) {
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  std::mt19937 random(seed);
  for (auto& b : p.bgrx) b = static_cast<uint8_t>(random());
  return p;
}

bool samePicture(const PixelBuffer& a, const PixelBuffer& b) {
  for (int y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.yPlane() + y * a.yStride(), b.yPlane() + y * b.yStride(), a.width()) != 0) {
      return false;
    }
  }
  for (int y = 0; y < a.chromaHeight(); ++y) {
    if (std::memcmp(a.uvPlane() + y * a.uvStride(), b.uvPlane() + y * b.uvStride(),
                    (a.width() + 1) / 2 * 2) != 0) {
      return false;
    }
  }
  return true;
}

TEST(CaptureNv12, FlatColoursMatchTheBt709Formula) {
  const uint32_t colours[] = {0x000000, 0xffffff, 0xff0000, 0x00ff00, 0x0000ff,
                              0x3080c0, 0x808080, 0xc04020, 0x20c040};
  for (uint32_t rgb : colours) {
    SCOPED_TRACE(rgb);
    Picture p{6, 4, std::vector<uint8_t>(6 * 4 * 4)};
    for (int y = 0; y < 4; ++y) {
      for (int x = 0; x < 6; ++x) p.set(x, y, rgb);
    }
    PixelBuffer out(6, 4);
    convertBgrxRowsToNv12(p.bgrx.data(), p.stride(), 0, 4, out);
    double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0,
           b = (rgb & 0xff) / 255.0;
    double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    EXPECT_NEAR(out.yPlane()[out.yStride() + 3], 16 + 219 * y, 0.51);
    EXPECT_NEAR(out.uvPlane()[out.uvStride() + 2], 128 + 224 * (b - y) / 1.8556, 0.51);
    EXPECT_NEAR(out.uvPlane()[out.uvStride() + 3], 128 + 224 * (r - y) / 1.5748, 0.51);
  }
}

TEST(CaptureNv12, AgreesWithLibswscale) {
  // A smooth picture (a desktop's gradients and flat areas), odd width.
  const int width = 333, height = 64;
  Picture p{width, height, std::vector<uint8_t>(static_cast<size_t>(width) * height * 4)};
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      p.set(x, y, (static_cast<uint32_t>(x * 255 / width) << 16) | ((y * 4) << 8) | ((x + y) / 2));
    }
  }
  PixelBuffer ours(width, height), theirs(width, height);
  convertBgrxRowsToNv12(p.bgrx.data(), p.stride(), 0, height, ours);

  SwsContext* c = sws_getContext(width, height, AV_PIX_FMT_BGR0, width, height, AV_PIX_FMT_NV12,
                                 SWS_POINT, nullptr, nullptr, nullptr);
  ASSERT_TRUE(c);
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  const uint8_t* src[] = {p.bgrx.data()};
  int srcStride[] = {p.stride()};
  uint8_t* dst[] = {theirs.yPlane(), theirs.uvPlane()};
  int dstStride[] = {theirs.yStride(), theirs.uvStride()};
  sws_scale(c, src, srcStride, 0, height, dst, dstStride);
  sws_freeContext(c);

  int worstY = 0, worstC = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      worstY = std::max(worstY, std::abs(ours.yPlane()[y * ours.yStride() + x] -
                                         theirs.yPlane()[y * theirs.yStride() + x]));
    }
  }
  for (int y = 0; y < ours.chromaHeight(); ++y) {
    // Not the last sample of an odd width, which libswscale takes from
    // past the picture's edge.
    for (int x = 0; x < width / 2 * 2; ++x) {
      worstC = std::max(worstC, std::abs(ours.uvPlane()[y * ours.uvStride() + x] -
                                         theirs.uvPlane()[y * theirs.uvStride() + x]));
    }
  }
  EXPECT_LE(worstY, 1);
  // libswscale takes one of each pair of rows for chroma, the row converter
  // their mean: a gradient of 4 a row differs by up to half of that.
  EXPECT_LE(worstC, 3);
}

TEST(CaptureConverter, ChangedRowsOverThePreviousPictureGiveTheWholeConversion) {
  const int width = 250, height = 181;  // odd height: a last row without a pair
  CaptureConverter converter(width, height, width, height, 1);
  ASSERT_TRUE(converter.ok());
  Picture before = noise(width, height, 1);
  ChangedRows all(height);
  all.addAll();
  PixelBuffer previous(width, height);
  ASSERT_TRUE(converter.convert(before.bgrx.data(), before.stride(), previous, all, nullptr));

  struct Case {
    const char* name;
    std::vector<RowSpan> changed;
  };
  const Case cases[] = {
      {"one band in the middle", {{40, 58}}},
      {"the first and the last rows", {{0, 2}, {170, 181}}},
      {"a single odd row", {{77, 78}}},
      {"several bands", {{10, 12}, {60, 90}, {120, 121}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Picture after = before;
    ChangedRows rows(height);
    std::mt19937 random(7);
    for (const auto& s : c.changed) {
      rows.add(s.top, s.bottom);
      for (int y = s.top; y < s.bottom; ++y) {
        for (int x = 0; x < width; ++x) after.set(x, y, random() & 0xffffff);
      }
    }
    PixelBuffer partial(width, height), whole(width, height);
    partial.fill(0, 0, 0);  // what a pooled buffer's last user left
    ASSERT_TRUE(converter.convert(after.bgrx.data(), after.stride(), partial, rows, &previous));
    ASSERT_TRUE(converter.convert(after.bgrx.data(), after.stride(), whole, all, nullptr));
    EXPECT_TRUE(samePicture(partial, whole)) << "the rest copied from the previous picture";
    // The picture itself showing the previous frame: the changed rows alone.
    PixelBuffer inPlace(width, height);
    ASSERT_TRUE(converter.convert(before.bgrx.data(), before.stride(), inPlace, all, nullptr));
    ASSERT_TRUE(converter.convert(after.bgrx.data(), after.stride(), inPlace, rows, &inPlace));
    EXPECT_TRUE(samePicture(inPlace, whole)) << "brought up to date in place";
  }
}

// A frame converted band by band, in any order, from the rows that changed
// gives what the whole conversion gives: band edges split no chroma pair and
// no band writes outside its rows.
TEST(CaptureConverter, BandsGiveTheWholeConversion) {
  struct Case {
    int width, height;
    int bandRows;
    std::vector<RowSpan> changed;  // empty: every row
  };
  const Case cases[] = {
      {250, 181, 2, {}},                                 // odd height, the smallest bands
      {250, 181, 64, {}},                                // the last band short and odd
      {250, 180, 90, {}},                                // two bands meeting in the middle
      {33, 7, 4, {}},                                    // odd width and height
      {17, 1, 2, {}},                                    // one row
      {64, 3, 2, {}},                                    // the lone last row its own band
      {2340, 1080, 136, {}},                             // the stream size in 8 bands
      {2340, 1080, 1080, {}},                            // one band for all
      {250, 181, 16, {{10, 12}, {60, 90}, {170, 181}}},  // changed spans across band edges
      {250, 181, 30, {{58, 62}}},                        // a span straddling one edge
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " in bands of " << c.bandRows
                                      << ", " << c.changed.size() << " spans");
    CaptureConverter converter(c.width, c.height, c.width, c.height, 1);
    ASSERT_TRUE(converter.convertsRows());
    Picture before = noise(c.width, c.height, 3), after = noise(c.width, c.height, 4);
    ChangedRows rows(c.height);
    if (c.changed.empty()) rows.addAll();
    for (const auto& s : c.changed) rows.add(s.top, s.bottom);

    PixelBuffer whole(c.width, c.height), banded(c.width, c.height);
    ASSERT_TRUE(converter.convert(before.bgrx.data(), before.stride(), whole));
    ASSERT_TRUE(converter.convert(before.bgrx.data(), before.stride(), banded));
    ASSERT_TRUE(converter.convert(after.bgrx.data(), after.stride(), whole, rows, &whole));
    std::vector<int> tops;
    for (int top = 0; top < c.height; top += c.bandRows) tops.push_back(top);
    std::reverse(tops.begin(), tops.end());  // the order does not matter
    for (int top : tops) {
      converter.convertBand(after.bgrx.data(), after.stride(), banded, rows, top,
                            std::min(c.height, top + c.bandRows));
    }
    EXPECT_TRUE(samePicture(banded, whole));
  }
}

}  // namespace
}  // namespace tavelo::platform::linux
