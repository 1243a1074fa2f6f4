#pragma once
// Rows [top, bottom) of a picture. Pure data.

namespace tavelo::platform {

struct RowSpan {
  int top = 0;     // first row
  int bottom = 0;  // one past the last row
  bool operator==(const RowSpan&) const = default;
};

}  // namespace tavelo::platform
