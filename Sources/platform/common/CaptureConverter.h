#pragma once
// 4-byte RGB pictures (BGRX, BGRA or RGBX, the layouts X servers and
// compositors hand out) to NV12 (BT.709 matrix, video range) at another size,
// with libswscale on a few slice threads. Every backend's capture uses it. One
// thread at a time; the context is made for one pair of sizes and one layout
// and reused for every frame. Alpha, where there is one, is ignored: a
// desktop picture is opaque.

#include <cstdint>

#include "platform/PixelBuffer.h"

struct SwsContext;

namespace tavelo::platform {

enum class SourceLayout { bgrx, bgra, rgbx };

class CaptureConverter {
 public:
  CaptureConverter(int sourceWidth, int sourceHeight, int width, int height, int threads,
                   SourceLayout layout = SourceLayout::bgrx);
  ~CaptureConverter();
  CaptureConverter(const CaptureConverter&) = delete;
  CaptureConverter& operator=(const CaptureConverter&) = delete;

  bool ok() const { return context_ != nullptr; }
  // Converts `source` (sourceWidth x sourceHeight, 4 bytes a pixel) into `out`,
  // which must be width x height. False when libswscale refused.
  bool convert(const uint8_t* source, int sourceStride, PixelBuffer& out);

 private:
  SwsContext* context_ = nullptr;
  int sourceWidth_, sourceHeight_;
  int sourceFormat_;
};

}  // namespace tavelo::platform
