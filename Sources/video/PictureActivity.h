#pragma once
// How much detail the changed part of a picture holds: the sum of luma
// differences between neighbouring pixels over the rows capture reported as
// changed, sampled on a sparse grid and scaled to the whole area. A flat
// change scores near nothing, text and photographs much more, noise most:
// the rate control predicts a frame's size from it before the frame is coded.
// Pure; any thread (reads a buffer nobody writes any more).

#include "platform/PixelBuffer.h"

namespace tavelo {

// Of the rows the buffer says changed (all of them when `whole`).
double pictureActivity(const platform::PixelBuffer& picture, bool whole);

// The same measure for the change from `before` (the picture coded last, of
// the same size) to `picture`, over the rows `picture` says changed: what a
// predicted frame codes is the difference, not the picture.
double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before);

}  // namespace tavelo
