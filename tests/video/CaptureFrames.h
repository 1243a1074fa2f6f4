#pragma once
// What capture tests of a real compositor look at in the pictures a Capturer
// hands over: the frames as they arrived (kept in order, waited for with a
// bound), a colour at a point in BT.709 video range, and the bright
// pixels' box that a cursor makes on a dark background.
//
// FrameLog is filled on the capture queue and read on the test's thread;
// every member but `testThread` is guarded by `mutex`.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Capture.h"
#include "support/Patience.h"

namespace tavelo::testing {

struct FrameLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::PixelBufferPtr> frames;
  std::vector<platform::Damage> damage;  // each frame's, by index
  std::vector<platform::CaptureError> stops;
  bool offQueue = false;
  bool onTestThread = false;
  const std::thread::id testThread = std::this_thread::get_id();

  size_t count() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
  // The first frame from `index` on for which `good` holds, or null after
  // `deadline`.
  platform::PixelBufferPtr waitFor(size_t index,
                                   const std::function<bool(const platform::PixelBuffer&)>& good,
                                   std::chrono::steady_clock::duration deadline = kPatience) {
    std::unique_lock lock(mutex);
    platform::PixelBufferPtr found;
    arrived.wait_for(lock, deadline, [&] {
      for (size_t i = index; i < frames.size(); ++i) {
        if (good(*frames[i])) {
          found = frames[i];
          return true;
        }
      }
      return false;
    });
    return found;
  }
  platform::PixelBufferPtr waitForAny(size_t index) {
    return waitFor(index, [](const platform::PixelBuffer&) { return true; });
  }
  bool waitForStop() {
    std::unique_lock lock(mutex);
    return arrived.wait_for(lock, kPatience, [&] { return !stops.empty(); });
  }
};

struct Yuv {
  double y, cb, cr;
};
// Full-range RGB (0xRRGGBB) to BT.709 video-range Y'CbCr.
inline Yuv bt709(uint32_t rgb) {
  double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0,
         b = (rgb & 0xff) / 255.0;
  double y = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  return {16 + 219 * y, 128 + 224 * (b - y) / 1.8556, 128 + 224 * (r - y) / 1.5748};
}
inline Yuv sampleAt(const platform::PixelBuffer& p, int x, int y) {
  const uint8_t* uv = p.uvPlane() + (y / 2) * p.uvStride() + (x / 2) * 2;
  return {double(p.yPlane()[y * p.yStride() + x]), double(uv[0]), double(uv[1])};
}
// The picture has `rgb` at x, y (within the rounding of two conversions).
inline bool showsColour(const platform::PixelBuffer& p, int x, int y, uint32_t rgb,
                        double tolerance = 4) {
  Yuv got = sampleAt(p, x, y), want = bt709(rgb);
  return std::abs(got.y - want.y) <= tolerance && std::abs(got.cb - want.cb) <= tolerance &&
         std::abs(got.cr - want.cr) <= tolerance;
}

// The bright pixels' bounding box in the luma plane.
struct Box {
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
  bool empty() const { return right < 0; }
};
inline Box brightBox(const platform::PixelBuffer& p) {
  Box b;
  for (int y = 0; y < p.height(); ++y) {
    const uint8_t* row = p.yPlane() + y * p.yStride();
    for (int x = 0; x < p.width(); ++x) {
      if (row[x] > 200) {
        b.left = std::min(b.left, x);
        b.top = std::min(b.top, y);
        b.right = std::max(b.right, x);
        b.bottom = std::max(b.bottom, y);
      }
    }
  }
  return b;
}
// A pixel where `after` differs from `before` (its luma, or the chroma of
// its 2 x 2 block) that `damage` does not cover; nullopt when every change
// lies inside it.
inline std::optional<std::pair<int, int>> changeOutside(const platform::PixelBuffer& before,
                                                        const platform::PixelBuffer& after,
                                                        const platform::Damage& damage) {
  const int w = after.width(), h = after.height();
  std::vector<uint8_t> covered(static_cast<size_t>(w) * h, 0);
  for (const auto& raw : damage) {
    auto r = platform::clipped(raw, w, h);
    for (int y = r.y; y < r.y + r.height; ++y) {
      std::fill_n(covered.begin() + static_cast<ptrdiff_t>(y) * w + r.x, r.width, 1);
    }
  }
  auto inside = [&](int x, int y) { return covered[static_cast<size_t>(y) * w + x] != 0; };
  for (int y = 0; y < h; ++y) {
    const uint8_t* a = before.yPlane() + y * before.yStride();
    const uint8_t* b = after.yPlane() + y * after.yStride();
    for (int x = 0; x < w; ++x) {
      if (a[x] != b[x] && !inside(x, y)) return std::make_pair(x, y);
    }
  }
  for (int cy = 0; cy < after.chromaHeight(); ++cy) {
    const uint8_t* a = before.uvPlane() + cy * before.uvStride();
    const uint8_t* b = after.uvPlane() + cy * after.uvStride();
    for (int cx = 0; cx < (w + 1) / 2; ++cx) {
      if (a[2 * cx] == b[2 * cx] && a[2 * cx + 1] == b[2 * cx + 1]) continue;
      bool any = false;
      for (int y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y) {
        for (int x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x) any = any || inside(x, y);
      }
      if (!any) return std::make_pair(2 * cx, 2 * cy);
    }
  }
  return std::nullopt;
}

// Each frame of `log` from `from` on against the one before it: a
// description of the first change its damage leaves out, or "" when there is
// none. `log.mutex` is taken here.
inline std::string damageMisses(FrameLog& log, size_t from) {
  std::lock_guard lock(log.mutex);
  for (size_t i = std::max<size_t>(from, 1); i < log.frames.size(); ++i) {
    const auto& before = *log.frames[i - 1];
    const auto& after = *log.frames[i];
    if (before.width() != after.width() || before.height() != after.height()) continue;
    if (auto at = changeOutside(before, after, log.damage[i])) {
      return "frame " + std::to_string(i) + " changed at " + std::to_string(at->first) + "," +
             std::to_string(at->second) + " outside its damage (" +
             std::to_string(log.damage[i].size()) + " rectangles)";
    }
  }
  return "";
}

// An arrow cursor with its tip (hotspot) at x, y: the box starts there,
// give or take the outline, and an arrow is a few dozen pixels.
inline bool showsCursorAt(const platform::PixelBuffer& p, int x, int y) {
  Box b = brightBox(p);
  return !b.empty() && std::abs(b.left - x) <= 8 && std::abs(b.top - y) <= 8 &&
         b.right - b.left < 80 && b.bottom - b.top < 100;
}

}  // namespace tavelo::testing
