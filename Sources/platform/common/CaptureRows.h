#pragma once
// Which rows of a captured picture changed since the last frame, as sorted,
// disjoint spans of even-aligned rows (NV12 keeps one chroma row per two luma
// rows, so a changed row always takes its pair with it). Filled from the
// damage the X server reports, clipped to the monitor, and from where the
// pointer was and is drawn. Pure data; one thread at a time.

#include <cstdint>
#include <vector>

#include "platform/Damage.h"
#include "platform/RowSpan.h"

namespace tavelo::platform {

// A damaged rectangle in the screen's coordinates.
struct ScreenRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class ChangedRows {
 public:
  explicit ChangedRows(int height = 0) : height_(height) {}

  // Rows [top, bottom) of the picture, clamped to it.
  void add(int top, int bottom);
  // The rows `rect` covers inside the monitor at (`x`, `y`) of `width` x
  // height(), in the monitor's rows; nothing when it lies wholly outside.
  void addClipped(const ScreenRect& rect, int x, int y, int width);
  void addAll() { add(0, height_); }
  void clear() { spans_.clear(); }

  bool empty() const { return spans_.empty(); }
  bool all() const {
    return spans_.size() == 1 && spans_[0].top == 0 && spans_[0].bottom >= height_;
  }
  int height() const { return height_; }
  int rowCount() const;
  const std::vector<RowSpan>& spans() const { return spans_; }

 private:
  int height_;
  std::vector<RowSpan> spans_;
};

// The rows of a picture sourceWidth x rows.height() as the damage of the
// width x height picture converted from it: whole rows, scaled.
Damage rowDamage(const ChangedRows& rows, int sourceWidth, int width, int height);

}  // namespace tavelo::platform
