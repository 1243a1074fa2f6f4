// Which rows of a captured picture are read and converted again: damage
// clipped to the monitor, spans aligned to the chroma grid and joined.
#include <gtest/gtest.h>

#include <vector>

#include "platform/common/CaptureHistory.h"
#include "platform/common/CaptureRows.h"

namespace tavelo::platform::linux {
namespace {

// Spans are half-open, top included and bottom not: {5, 6} is row 5 alone and widens to {4, 6}.
TEST(ChangedRows, AlignsToRowPairsJoinsNeighboursAndClampsToThePicture) {
  struct Case {
    const char* name;
    std::vector<RowSpan> added;
    std::vector<RowSpan> spans;
  };
  // Clamping and pairing meet in the clamped case: -5 becomes 0 and 3 rounds up to 4, while 900 is
  // cut to 479 and stays odd, as no row 479 exists to complete the pair. A gap of 6 rows is
  // bridged and one of 80 is not; the cases pin no exact limit between.
  const Case cases[] = {
      {"odd edges widen to the enclosing pairs", {{3, 7}}, {{2, 8}}},
      {"one row takes its pair", {{5, 6}}, {{4, 6}}},
      {"far apart stay apart, sorted", {{100, 110}, {10, 20}}, {{10, 20}, {100, 110}}},
      {"a small gap is bridged", {{10, 20}, {26, 30}}, {{10, 30}}},
      {"overlaps join", {{10, 40}, {20, 30}, {38, 60}}, {{10, 60}}},
      {"a span joining two", {{10, 20}, {50, 60}, {18, 52}}, {{10, 60}}},
      {"clamped to the picture", {{-5, 3}, {470, 900}}, {{0, 4}, {470, 479}}},
      {"empty and outside add nothing", {{30, 30}, {479, 600}, {-10, -2}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangedRows rows(479);  // an odd height: the last row has no pair
    for (const auto& s : c.added) rows.add(s.top, s.bottom);
    EXPECT_EQ(rows.spans(), c.spans);
  }
}

TEST(ChangedRows, DamageIsClippedToTheMonitor) {
  // The monitor at (1920, 0), 2340x1080, right of a 1920x1080 one.
  const int x = 1920, y = 0, width = 2340, height = 1080;
  struct Case {
    const char* name;
    ScreenRect damage;
    std::vector<RowSpan> spans;
  };
  // Damage is x, y, width, height, but the expected spans are top and bottom. The right edge is
  // exclusive: 1800 + 120 = 1920 only touches the monitor, and so does a start at 1920 + 2340 =
  // 4260.
  const Case cases[] = {
      {"on the other monitor", {100, 100, 500, 40}, {}},
      {"ends just left of it", {1800, 100, 120, 40}, {}},
      {"starts just right of it", {4260, 100, 10, 40}, {}},
      {"below it", {2000, 1080, 100, 100}, {}},
      {"straddling the left edge", {1900, 100, 40, 40}, {{100, 140}}},
      {"inside", {3000, 501, 300, 20}, {{500, 522}}},
      {"running off the bottom", {2000, 1060, 100, 100}, {{1060, 1080}}},
      {"empty rectangle", {2000, 100, 0, 10}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangedRows rows(height);
    // No height is passed: the bottom limit is the one given to the constructor, so damage
    // reaching 1160 stops at 1080.
    rows.addClipped(c.damage, x, y, width);
    EXPECT_EQ(rows.spans(), c.spans);
  }
  // Above, y is 0, so a missing subtraction would go unnoticed. Here screen rows 250 to 260 less
  // 200 give 50 to 60.
  ChangedRows offset(100);
  offset.addClipped({0, 250, 10, 10}, 0, 200, 50);
  EXPECT_EQ(offset.spans(), (std::vector<RowSpan>{{50, 60}})) << "rows are the monitor's";
}

TEST(ChangedRows, AllCoversThePicture) {
  ChangedRows rows(1080);
  EXPECT_TRUE(rows.empty());
  rows.add(0, 1000);
  EXPECT_FALSE(rows.all());
  EXPECT_EQ(rows.rowCount(), 1000);
  rows.addAll();
  EXPECT_TRUE(rows.all());
  rows.clear();
  EXPECT_TRUE(rows.empty());
}

ChangedRows spans(std::initializer_list<RowSpan> list) {
  ChangedRows rows(1080);
  for (const auto& s : list) rows.add(s.top, s.bottom);
  return rows;
}

TEST(PictureHistory, APooledPictureNeedsTheRowsChangedSinceItWasFilled) {
  PixelBuffer a(4, 4), b(4, 4), c(4, 4);
  PictureHistory history;
  EXPECT_FALSE(history.rowsFor(&a, spans({{0, 2}}))) << "a new picture is converted whole";
  // The order of these calls matters: a picture needs the rows recorded after its own entry, so
  // the 0 to 1080 of a is missing from its need below.
  history.made(&a, spans({{0, 1080}}));
  history.made(&b, spans({{100, 120}}));
  history.made(&c, spans({{500, 510}}));

  struct Case {
    const char* name;
    const PixelBuffer* picture;
    std::vector<RowSpan> need;
  };
  const Case cases[] = {
      {"two frames behind: both frames' rows and the new ones",
       &a,
       {{100, 120}, {500, 510}, {900, 904}}},
      {"one frame behind", &b, {{500, 510}, {900, 904}}},
      {"the last one made: only the new rows", &c, {{900, 904}}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    auto need = history.rowsFor(k.picture, spans({{900, 904}}));
    // Without a result the next line would dereference an empty optional.
    ASSERT_TRUE(need);
    EXPECT_EQ(need->spans(), k.need);
  }

  // This leaves a ten entries behind, c the newest.
  for (int i = 0; i < 8; ++i) history.made(&c, spans({{10, 12}}));
  EXPECT_FALSE(history.rowsFor(&a, spans({}))) << "too far behind: whole again";
  // Checks that there is a result, even with no new rows; no result means converting everything.
  EXPECT_TRUE(history.rowsFor(&c, spans({})));
  history.clear();
  EXPECT_FALSE(history.rowsFor(&c, spans({}))) << "after a size change, all whole";
}

}  // namespace
}  // namespace tavelo::platform::linux
