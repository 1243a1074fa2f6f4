// What the encoder does with capture's damage: the union of the damage of
// every frame since the picture it coded last (frames never encoded
// included), cleared by each coded frame; a change measured only over those
// rows, which measures what the whole picture would when the rows outside
// did not change; a key or refine frame still measured whole; the session
// told the rows that changed since the picture handed to it last.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/sim/CompressSim.h"
#include "video/DamagedRows.h"
#include "video/DesktopContent.h"
#include "video/H264Encoder.h"
#include "video/PictureActivity.h"

namespace tavelo {
namespace {

using platform::Damage;

TEST(DamagedRows, TheUnionOfRectanglesAsSortedDisjointRows) {
  struct Case {
    const char* name;
    std::vector<Damage> added;
    std::vector<RowRange> rows;
  };
  const std::vector<Case> cases = {
      {"nothing", {}, {}},
      {"one band", {{{10, 20, 5, 10}}}, {{20, 30}}},
      {"apart, sorted", {{{0, 50, 1, 5}}, {{0, 10, 1, 5}}}, {{10, 15}, {50, 55}}},
      {"touching merges", {{{0, 10, 1, 5}, {0, 15, 1, 5}}}, {{10, 20}}},
      {"overlapping three", {{{0, 10, 1, 5}}, {{0, 30, 1, 5}}, {{0, 12, 1, 20}}}, {{10, 35}}},
      {"clamped to the picture", {{{0, -5, 9, 10}, {0, 95, 9, 50}}}, {{0, 5}, {95, 100}}},
      {"empty rectangles count for nothing", {{{0, 40, 0, 10}, {0, 60, 10, 0}}}, {}},
      {"inside an earlier one", {{{0, 10, 1, 50}}, {{0, 20, 1, 5}}}, {{10, 60}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DamagedRows rows(100);
    EXPECT_TRUE(rows.all()) << "nothing coded yet: everything";
    rows.clear();
    for (const auto& d : c.added) rows.add(d);
    EXPECT_EQ(rows.ranges(), c.rows);
  }
  DamagedRows rows(100);
  rows.clear();
  rows.add({{0, 0, 1, 100}});
  EXPECT_TRUE(rows.all());
}

// A desktop with a block of rows [top, top + height) changed.
void changeBand(platform::PixelBuffer& p, int top, int height) {
  testing::fillRect(p, 100, top, 300, height, 200, 90, 160);
}

TEST(ChangeActivity, MeasuredOverTheRowsGivenEqualsTheWholeWhenTheRestIsUnchanged) {
  auto before = std::make_shared<platform::PixelBuffer>(640, 360);
  auto after = std::make_shared<platform::PixelBuffer>(640, 360);
  testing::desktopFrame(*before, 0);
  testing::desktopFrame(*after, 0);
  changeBand(*after, 101, 30);
  const double whole = changeActivity(*after, *before);
  ASSERT_GT(whole, 0);
  struct Case {
    const char* name;
    std::vector<RowRange> rows;
    bool seesTheChange;
  };
  const std::vector<Case> cases = {
      {"the whole picture", {{0, 360}}, true},
      {"exactly the band", {{101, 131}}, true},
      {"a band about it and another elsewhere", {{10, 20}, {96, 140}}, true},
      {"rows off the sampling grid", {{101, 131}, {300, 301}}, true},
      {"only elsewhere", {{0, 90}, {200, 360}}, false},
      {"none", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    double measured = changeActivity(*after, *before, c.rows);
    if (c.seesTheChange) {
      EXPECT_DOUBLE_EQ(measured, whole);
    } else {
      EXPECT_EQ(measured, 0);
    }
  }
}

void fillLuma(platform::PixelBuffer& p, uint8_t value) {
  for (int row = 0; row < p.height(); ++row) {
    std::memset(p.yPlane() + static_cast<ptrdiff_t>(row) * p.yStride(), value,
                static_cast<size_t>(p.width()));
  }
}

// A flat picture has no detail of its own, so each changed sample costs the
// smaller of twice its difference and the floor of 8, plus half a unit for
// being changed at all; an unchanged one costs nothing. The sums are exact,
// so the measure is pinned however its loop is written.
TEST(ChangeActivity, AFlatChangeCostsItsDifferenceUpToTheFloorPerPixel) {
  constexpr int kWidth = 640, kHeight = 360;
  const struct {
    int difference;
    double perPixel;
  } cases[] = {{0, 0}, {1, 2.5}, {3, 6.5}, {4, 8.5}, {140, 8.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.difference);
    platform::PixelBuffer before(kWidth, kHeight), after(kWidth, kHeight);
    fillLuma(before, 60);
    fillLuma(after, static_cast<uint8_t>(60 + c.difference));
    EXPECT_DOUBLE_EQ(changeActivity(after, before), c.perPixel * kWidth * kHeight);
    // Only the top half changed: the same over the rows given.
    fillLuma(after, 60);
    for (int row = 0; row < kHeight / 2; ++row) {
      std::memset(after.yPlane() + static_cast<ptrdiff_t>(row) * after.yStride(), 60 + c.difference,
                  kWidth);
    }
    EXPECT_DOUBLE_EQ(changeActivity(after, before, {{0, kHeight / 2}}),
                     changeActivity(after, before));
    EXPECT_NEAR(changeActivity(after, before), c.perPixel * kWidth * kHeight / 2,
                c.perPixel * kWidth * kHeight / 90);
  }
}

struct DamageRig {
  static constexpr int kWidth = 640, kHeight = 360;
  std::shared_ptr<SimScheduler> sim = SimScheduler::create();
  std::shared_ptr<SimQueue> output = sim->makeQueue("compressor output");
  std::shared_ptr<platform::sim::SimCompressor> compressor =
      std::make_shared<platform::sim::SimCompressor>(output);
  std::shared_ptr<H264Encoder> encoder;
  std::shared_ptr<platform::PixelBufferPool> pool =
      platform::PixelBufferPool::create(kWidth, kHeight);

  explicit DamageRig(int64_t bitrate = 24'000'000) {
    compressor->setTakesFrameQuantizer(true);
    encoder = H264Encoder::create(kWidth, kHeight, 60, bitrate, compressor, *sim);
    encoder->setup();
  }
  platform::PixelBufferPtr desktop() {
    auto p = pool->acquire();
    testing::desktopFrame(*p, 0);
    return p;
  }
  int lastQuantizer() {
    auto s = compressor->lastSession()->submissions();
    return s.back().frameProperties->quantizer.value_or(-1);
  }
};

// Steps on one encoder: a frame captured with damage (encoded or not), a
// frame coded, a keyframe, a picture of another size.
TEST(EncoderDamage, TheUnionSinceThePictureCodedLast) {
  enum class Step { captured, encoded, keyframe, otherSize };
  struct Event {
    Step step;
    Damage damage;
    std::vector<RowRange> after;
  };
  const std::vector<RowRange> all{{0, DamageRig::kHeight}};
  struct Case {
    const char* name;
    std::vector<Event> events;
  };
  const std::vector<Case> cases = {
      {"nothing coded yet counts everything", {{Step::captured, {{0, 10, 4, 4}}, all}}},
      {"a coded frame clears it",
       {{Step::encoded, {}, {}}, {Step::captured, {{0, 10, 4, 4}}, {{10, 14}}}}},
      {"frames never encoded still count",
       {{Step::encoded, {}, {}},
        {Step::captured, {{0, 10, 4, 4}}, {{10, 14}}},
        {Step::captured, {{0, 200, 4, 4}}, {{10, 14}, {200, 204}}},
        {Step::captured, {{0, 12, 600, 100}}, {{10, 112}, {200, 204}}},
        {Step::encoded, {}, {}}}},
      {"a keyframe clears it too",
       {{Step::encoded, {}, {}},
        {Step::captured, {{0, 10, 4, 4}}, {{10, 14}}},
        {Step::keyframe, {}, {}}}},
      {"a picture of another size shares no rows",
       {{Step::encoded, {}, {}}, {Step::otherSize, {{0, 10, 4, 4}}, all}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DamageRig rig;
    uint64_t stamp = 1;
    for (size_t i = 0; i < c.events.size(); ++i) {
      SCOPED_TRACE(i);
      const auto& e = c.events[i];
      auto picture = rig.desktop();
      switch (e.step) {
        case Step::captured:
          rig.encoder->captured(*picture, e.damage);
          break;
        case Step::encoded:
        case Step::keyframe:
          rig.encoder->captured(*picture, e.damage);
          ASSERT_TRUE(rig.encoder->encode(picture, stamp++, e.step == Step::keyframe));
          break;
        case Step::otherSize:
          rig.encoder->captured(platform::PixelBuffer(320, 180), e.damage);
          break;
      }
      EXPECT_EQ(rig.encoder->damaged().ranges(), e.after);
      rig.sim->runFor(0.02);
    }
  }
}

// What the session is told it may leave alone: the rows that changed since
// the picture handed to it last, and nothing (anywhere) where the encoder
// cannot know: its first picture, a keyframe, a picture nobody announced.
TEST(EncoderDamage, TheSessionIsToldTheRowsChangedSinceThePictureHandedToItLast) {
  using Rows = std::optional<std::vector<std::pair<int, int>>>;
  auto told = [](DamageRig& rig) -> Rows {
    const auto submissions = rig.compressor->lastSession()->submissions();
    const auto& props = submissions.back().frameProperties;
    if (!props || !props->changedRows) return std::nullopt;
    std::vector<std::pair<int, int>> rows;
    for (const auto& r : *props->changedRows) rows.emplace_back(r.top, r.bottom);
    return rows;
  };
  struct Case {
    const char* name;
    std::vector<Damage> sinceFirst;  // captured after the first coded picture
    bool key;
    bool announced;
    Rows expected;
  };
  const std::vector<Case> cases = {
      {"a band", {{{0, 10, 4, 4}}}, false, true, std::vector<std::pair<int, int>>{{10, 14}}},
      {"frames never encoded count",
       {{{0, 10, 4, 4}}, {{0, 200, 4, 4}}},
       false,
       true,
       std::vector<std::pair<int, int>>{{10, 14}, {200, 204}}},
      {"nothing changed", {{}}, false, true, std::vector<std::pair<int, int>>{}},
      {"everything", {platform::wholePicture(640, 360)}, false, true, std::nullopt},
      {"a keyframe", {{{0, 10, 4, 4}}}, true, true, std::nullopt},
      {"a picture nobody announced", {}, false, false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DamageRig rig;
    auto first = rig.desktop();
    rig.encoder->captured(*first, platform::wholePicture(640, 360));
    ASSERT_TRUE(rig.encoder->encode(first, 1, false));
    EXPECT_EQ(told(rig), std::nullopt) << "the first picture may differ anywhere";
    rig.sim->runFor(2.0);
    auto next = rig.desktop();
    for (const auto& d : c.sinceFirst) rig.encoder->captured(*next, d);
    ASSERT_TRUE(rig.encoder->encode(c.announced ? next : rig.desktop(), 2, c.key));
    EXPECT_EQ(told(rig), c.expected);
  }
}

// The measure the rate control plans from: a change outside the damage is
// not seen (the rows are the same by the backend's word), so the same
// pictures with whole damage plan a coarser frame than with damage that
// names only an unchanged row; a picture nobody announced is measured
// whole; a keyframe is measured whole either way.
TEST(EncoderDamage, TheChangeIsMeasuredOnlyOverTheDamagedRowsAndAKeyframeWhole) {
  struct Plan {
    int change, key;
  };
  auto plan = [](const Damage& damage, bool announced = true) {
    DamageRig rig(300'000);
    auto first = rig.desktop();
    rig.encoder->captured(*first, platform::wholePicture(640, 360));
    EXPECT_TRUE(rig.encoder->encode(first, 1, false));
    rig.sim->runFor(2.0);  // the budget of the first keyframe is spent and gone
    auto changed = rig.pool->acquire();
    testing::desktopFrame(*changed, 40);
    if (announced) rig.encoder->captured(*changed, damage);
    EXPECT_TRUE(rig.encoder->encode(changed, 2, false));
    Plan p{rig.lastQuantizer(), 0};
    rig.sim->runFor(2.0);
    rig.encoder->captured(*changed, {});
    EXPECT_TRUE(rig.encoder->encode(changed, 3, true));
    p.key = rig.lastQuantizer();
    return p;
  };
  Plan whole = plan(platform::wholePicture(640, 360));
  Plan narrow = plan({{0, 2, 640, 2}});
  Plan unannounced = plan({{0, 2, 640, 2}}, false);
  EXPECT_GT(whole.change, narrow.change) << "the change seen only where the damage says";
  EXPECT_EQ(unannounced.change, whole.change) << "no damage said for it: all of it";
  EXPECT_EQ(whole.key, narrow.key) << "a keyframe measures the whole picture";
}

}  // namespace
}  // namespace tavelo
