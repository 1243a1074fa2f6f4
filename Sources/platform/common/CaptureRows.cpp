#include "platform/common/CaptureRows.h"

#include <algorithm>

namespace tavelo::platform {
namespace {

// Spans closer than this are read and converted as one: a request to the X
// server and a pass of the converter cost more than a few rows of pixels.
constexpr int kJoinGap = 8;

}  // namespace

void ChangedRows::add(int top, int bottom) {
  top = std::max(0, top);
  bottom = std::min(height_, bottom);
  if (top >= bottom) return;
  top &= ~1;
  bottom = std::min(height_, bottom + (bottom & 1));
  RowSpan span{top, bottom};
  auto at = std::lower_bound(spans_.begin(), spans_.end(), span,
                             [](const RowSpan& a, const RowSpan& b) { return a.top < b.top; });
  at = spans_.insert(at, span);
  // Join with the neighbours it touches (or nearly touches).
  if (at != spans_.begin() && std::prev(at)->bottom + kJoinGap >= at->top) {
    auto before = std::prev(at);
    before->bottom = std::max(before->bottom, at->bottom);
    at = std::prev(spans_.erase(at));
  }
  auto next = std::next(at);
  while (next != spans_.end() && at->bottom + kJoinGap >= next->top) {
    at->bottom = std::max(at->bottom, next->bottom);
    next = spans_.erase(next);
  }
}

void ChangedRows::addClipped(const ScreenRect& rect, int x, int y, int width) {
  if (rect.width <= 0 || rect.height <= 0) return;
  if (rect.x >= x + width || rect.x + rect.width <= x) return;
  add(rect.y - y, rect.y + rect.height - y);
}

int ChangedRows::rowCount() const {
  int rows = 0;
  for (const auto& s : spans_) rows += s.bottom - s.top;
  return rows;
}

Damage rowDamage(const ChangedRows& rows, int sourceWidth, int width, int height) {
  std::vector<PictureRect> changed;
  changed.reserve(rows.spans().size());
  for (const auto& s : rows.spans()) changed.push_back({0, s.top, sourceWidth, s.bottom - s.top});
  return scaledDamage(changed, sourceWidth, rows.height(), width, height);
}

}  // namespace tavelo::platform
