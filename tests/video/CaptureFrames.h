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
#include <thread>
#include <vector>

#include "platform/Capture.h"
#include "support/Patience.h"

namespace tavelo::testing {

struct FrameLog {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<platform::PixelBufferPtr> frames;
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
// An arrow cursor with its tip (hotspot) at x, y: the box starts there,
// give or take the outline, and an arrow is a few dozen pixels.
inline bool showsCursorAt(const platform::PixelBuffer& p, int x, int y) {
  Box b = brightBox(p);
  return !b.empty() && std::abs(b.left - x) <= 8 && std::abs(b.top - y) <= 8 &&
         b.right - b.left < 80 && b.bottom - b.top < 100;
}

}  // namespace tavelo::testing
