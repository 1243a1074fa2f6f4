#pragma once
// BGRX to NV12 at the same size (BT.709 matrix, full-range source, video-range
// result; each chroma sample the mean of its 2x2 pixels), for any band of
// even-aligned rows, so that a frame whose damage covers a few rows converts
// only those. Plain loops the compiler vectorises; no state, any thread.

#include <cstdint>

#include "platform/PixelBuffer.h"

namespace tavelo::platform {

// Rows [top, bottom) of `source` (out.width() x out.height() pixels of 4
// bytes, `stride` bytes a row) into the same rows of `out`. `top` is even;
// `bottom` is even or the picture's last row.
void convertBgrxRowsToNv12(const uint8_t* source, int stride, int top, int bottom,
                           PixelBuffer& out);

}  // namespace tavelo::platform
