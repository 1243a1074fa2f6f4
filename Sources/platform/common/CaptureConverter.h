#pragma once
// 4-byte RGB pictures (BGRX, BGRA or RGBX, the layouts X servers and
// compositors hand out) to NV12 (BT.709 matrix, video range) at the stream
// size. Every backend's capture uses it. A BGRX or BGRA picture of the stream
// size goes through the row converter (CaptureNv12.h), which converts only the
// rows that changed and takes the others from an earlier picture; anything
// else through libswscale on a few slice threads, whole. One thread at a time;
// made for one pair of sizes and one layout and reused for every frame. Alpha,
// where there is one, is ignored: a desktop picture is opaque.

#include <cstdint>

#include "platform/PixelBuffer.h"
#include "platform/common/CaptureRows.h"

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

  bool ok() const { return rows_ || context_ != nullptr; }
  // Converts `source` (sourceWidth x sourceHeight, 4 bytes a pixel) into `out`,
  // which must be width x height. False when libswscale refused.
  bool convert(const uint8_t* source, int sourceStride, PixelBuffer& out);
  // The same, for a source of which only `rows` changed since `previous`
  // (a picture converted earlier, width x height) was made: the other rows
  // are copied from it, or left as they are when it is `out` itself. Null
  // `previous`, or a conversion through libswscale, converts everything.
  bool convert(const uint8_t* source, int sourceStride, PixelBuffer& out, const ChangedRows& rows,
               const PixelBuffer* previous);

  // True when the conversion goes row by row (the row converter): a picture
  // may then be converted in bands, each as soon as its rows are there.
  bool convertsRows() const { return rows_; }
  // The rows of `rows` inside [top, bottom) into `out`, nothing else; `top`
  // even, `bottom` even or the picture's end. Only when convertsRows(). Bands
  // that do not overlap may be converted at the same time on different
  // threads; together they give what convert() gives for `rows`.
  void convertBand(const uint8_t* source, int sourceStride, PixelBuffer& out,
                   const ChangedRows& rows, int top, int bottom) const;

 private:
  bool scale(const uint8_t* source, int sourceStride, PixelBuffer& out);

  SwsContext* context_ = nullptr;
  int sourceWidth_, sourceHeight_;
  int sourceFormat_;
  bool rows_;  // the row converter does the work
};

}  // namespace tavelo::platform
