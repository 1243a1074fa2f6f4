#pragma once
// Which rows each pooled picture lacks. A picture from the pool still shows
// the frame it was last filled with (nobody writes into a picture once it is
// shared), so bringing it up to date takes only the rows changed by the frames
// made since: nothing is copied, and a small change converts a few rows. Pure
// bookkeeping on the capture thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <unordered_map>

#include "platform/PixelBuffer.h"
#include "platform/common/CaptureRows.h"

namespace tavelo::platform {

class PictureHistory {
 public:
  // The rows to convert into `picture` for the frame about to be made, whose
  // own changes are `rows`; nullopt when the picture must be converted whole
  // (new, or too many frames behind).
  std::optional<ChangedRows> rowsFor(const PixelBuffer* picture, const ChangedRows& rows) const;
  // `picture` now shows the new frame, which changed `rows`.
  void made(const PixelBuffer* picture, const ChangedRows& rows);
  // Every picture must be converted whole again (the source changed size).
  void clear();

 private:
  // Frames whose changes are kept: a few more than the pictures in flight.
  static constexpr size_t kKept = 8;
  uint64_t frame_ = 0;
  std::deque<ChangedRows> recent_;  // changes of frames frame_ - size + 1 .. frame_
  std::unordered_map<const PixelBuffer*, uint64_t> shows_;
};

}  // namespace tavelo::platform
