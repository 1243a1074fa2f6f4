#pragma once
// BGRX pictures to NV12 (BT.709 matrix, video range) at another size, with
// libswscale on a few slice threads. One thread at a time; the context is
// made for one pair of sizes and reused for every frame.

#include <cstdint>

#include "platform/PixelBuffer.h"

struct SwsContext;

namespace tavelo::platform::linux {

class CaptureConverter {
 public:
  CaptureConverter(int sourceWidth, int sourceHeight, int width, int height, int threads);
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
};

}  // namespace tavelo::platform::linux
