#pragma once
// How much detail a picture, or its change from the picture coded before it,
// holds: sums of luma differences (between neighbouring pixels, or between
// the two pictures) on a sparse grid, scaled to the whole area. A flat change
// scores near nothing, text and photographs much more, noise most: the rate
// control predicts a frame's size from it before the frame is coded. The
// change is measured against the picture the encoder coded last, over the
// whole picture, rather than from what capture reported changed since the
// frame before: frames the pump or the rate bound left out would otherwise
// go uncounted. Pure; any thread (reads buffers nobody writes any more).

#include "platform/PixelBuffer.h"

namespace tavelo {

// The whole picture, as a keyframe codes it.
double pictureActivity(const platform::PixelBuffer& picture);

// What changed from `before` (of the same size) to `picture`, each changed
// part counted at no more than its own detail: a predicted frame codes at
// most about what coding those rows afresh would cost.
double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before);

}  // namespace tavelo
