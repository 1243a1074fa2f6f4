#pragma once
// The rows of a picture that may differ from the picture the encoder coded
// last: the union of the damage of every frame captured since, those the
// frame pump or the rate bound left out included. Sorted, disjoint ranges.
// Pure data; one thread at a time (the encoder's).

#include <vector>

#include "platform/Damage.h"

namespace tavelo {

struct RowRange {
  int top = 0;     // first row
  int bottom = 0;  // one past the last
  bool operator==(const RowRange&) const = default;
};

class DamagedRows {
 public:
  // Rows of a picture `height` rows high; everything to begin with (nothing
  // coded yet).
  explicit DamagedRows(int height);

  // The rows `damage` covers, clamped to the picture.
  void add(const platform::Damage& damage);
  void addAll();
  void clear() { ranges_.clear(); }

  bool empty() const { return ranges_.empty(); }
  bool all() const;
  const std::vector<RowRange>& ranges() const { return ranges_; }

 private:
  void add(int top, int bottom);
  int height_;
  std::vector<RowRange> ranges_;
};

}  // namespace tavelo
