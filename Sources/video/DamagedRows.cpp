#include "video/DamagedRows.h"

#include <algorithm>

namespace tavelo {

DamagedRows::DamagedRows(int height) : height_(std::max(0, height)) { addAll(); }

void DamagedRows::add(const platform::Damage& damage) {
  for (const auto& r : damage) {
    if (r.width > 0) add(r.y, r.y + r.height);
  }
}

void DamagedRows::addAll() {
  ranges_.clear();
  add(0, height_);
}

bool DamagedRows::all() const {
  return ranges_.size() == 1 && ranges_[0].top == 0 && ranges_[0].bottom == height_;
}

void DamagedRows::add(int top, int bottom) {
  top = std::max(0, top);
  bottom = std::min(height_, bottom);
  if (top >= bottom) return;
  auto at = std::lower_bound(ranges_.begin(), ranges_.end(), top,
                             [](const RowRange& r, int t) { return r.bottom < t; });
  // `at` is the first range that ends at or after `top`: it and those after
  // it that start by `bottom` merge with the new one.
  auto end = at;
  while (end != ranges_.end() && end->top <= bottom) {
    top = std::min(top, end->top);
    bottom = std::max(bottom, end->bottom);
    ++end;
  }
  at = ranges_.erase(at, end);
  ranges_.insert(at, RowRange{top, bottom});
}

}  // namespace tavelo
