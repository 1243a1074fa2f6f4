/*
 * Numbers the frames and keeps the latest ones' changes, so that a picture's stale rows are the
 * union of those recorded since its number.
 */
#include "platform/common/CaptureHistory.h"

namespace tavelo::platform {

std::optional<ChangedRows> PictureHistory::rowsFor(const PixelBuffer* picture,
                                                   const ChangedRows& rows) const {
  auto it = shows_.find(picture);
  if (it == shows_.end()) return std::nullopt;
  uint64_t behind = frame_ - it->second;
  if (behind > recent_.size()) return std::nullopt;
  ChangedRows need = rows;
  // With frame_ 10 and a picture showing 7, behind is 3: the last three entries are added.
  for (size_t i = recent_.size() - behind; i < recent_.size(); ++i) {
    for (const auto& span : recent_[i].spans()) need.add(span.top, span.bottom);
  }
  return need;
}

void PictureHistory::made(const PixelBuffer* picture, const ChangedRows& rows) {
  ++frame_;
  recent_.push_back(rows);
  if (recent_.size() > kKept) recent_.pop_front();
  shows_[picture] = frame_;
}

void PictureHistory::clear() {
  // frame_ may run on: with shows_ empty, no old number is left to compare.
  recent_.clear();
  shows_.clear();
}

}  // namespace tavelo::platform
