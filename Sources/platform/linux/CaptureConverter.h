#pragma once
// BGRX pictures to NV12 (BT.709 matrix, video range) at the stream size. At
// the same size the rows that changed are converted (CaptureNv12.h) and the
// others copied from the previous frame's picture; at another size libswscale
// scales the whole picture on a few slice threads. One thread at a time; the
// context is made for one pair of sizes and reused for every frame.

#include <cstdint>

#include "platform/PixelBuffer.h"
#include "platform/linux/CaptureRows.h"

struct SwsContext;

namespace tavelo::platform::linux {

class CaptureConverter {
 public:
  CaptureConverter(int sourceWidth, int sourceHeight, int width, int height, int threads);
  ~CaptureConverter();
  CaptureConverter(const CaptureConverter&) = delete;
  CaptureConverter& operator=(const CaptureConverter&) = delete;

  bool ok() const { return !scaling_ || context_ != nullptr; }
  // Converts `source` (sourceWidth x sourceHeight, 4 bytes a pixel) into `out`,
  // which must be width x height. False when libswscale refused.
  bool convert(const uint8_t* source, int sourceStride, PixelBuffer& out);
  // The same, for a source of which only `rows` changed since `previous`
  // (a picture converted earlier, width x height) was made: the other rows
  // are copied from it, or left as they are when it is `out` itself. Null
  // `previous` converts everything.
  bool convert(const uint8_t* source, int sourceStride, PixelBuffer& out, const ChangedRows& rows,
               const PixelBuffer* previous);

 private:
  bool scale(const uint8_t* source, int sourceStride, PixelBuffer& out);

  SwsContext* context_ = nullptr;
  int sourceWidth_, sourceHeight_;
  bool scaling_;
};

}  // namespace tavelo::platform::linux
