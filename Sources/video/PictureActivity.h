#pragma once
// How much detail a picture, or its change from the picture coded before it,
// holds: sums of luma differences (between neighbouring pixels, or between
// the two pictures) on a sparse grid, scaled to the whole area. A flat change
// scores near nothing, text and photographs much more, noise most: the rate
// control predicts a frame's size from it before the frame is coded. The
// change is measured against the picture the encoder coded last, over the
// rows capture reported damaged since then (DamagedRows.h): rows outside
// them equal the old picture's and would only add nothing, slowly. Pure;
// any thread (reads buffers nobody writes any more).

#include <vector>

#include "platform/PixelBuffer.h"
#include "video/DamagedRows.h"

namespace tavelo {

// The whole picture, as a keyframe codes it.
double pictureActivity(const platform::PixelBuffer& picture);

// What changed from `before` (of the same size) to `picture`, each changed
// part counted at no more than its own detail: a predicted frame codes at
// most about what coding those rows afresh would cost.
double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before);
// The same, looking only at `rows` (sorted, disjoint): what it reports equals
// the whole picture's measure when the other rows did not change.
double changeActivity(const platform::PixelBuffer& picture, const platform::PixelBuffer& before,
                      const std::vector<RowRange>& rows);

}  // namespace tavelo
