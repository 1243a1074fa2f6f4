// CVT reduced-blanking timings against the values the VESA calculator (and
// `cvt -r`) gives for standard sizes, and the virtual monitor's own sizes.
#include <gtest/gtest.h>

#include "platform/linux/DisplaysX11Timing.h"

namespace tavelo::platform::linux {
namespace {

TEST(CvtReducedBlanking, MatchesTheStandardCalculator) {
  struct Case {
    int width, height;
    double clockMHz;
    int hSyncStart, hSyncEnd, hTotal, vSyncStart, vSyncEnd, vTotal;
  } cases[] = {
      {1920, 1080, 138.5, 1968, 2000, 2080, 1083, 1088, 1111},  // 16:9, 5 sync lines
      {2560, 1440, 241.5, 2608, 2640, 2720, 1443, 1448, 1481},
      {1280, 800, 71.0, 1328, 1360, 1440, 803, 809, 823},  // 16:10, 6 lines
      {1920, 1200, 154.0, 1968, 2000, 2080, 1203, 1209, 1235},
      {1400, 1050, 101.0, 1448, 1480, 1560, 1053, 1057, 1080},  // 4:3, 4 lines
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    ModeTiming t = cvtReducedBlanking(c.width, c.height, 60);
    EXPECT_EQ(t.width, c.width);
    EXPECT_EQ(t.height, c.height);
    EXPECT_EQ(t.dotClockHz, static_cast<uint32_t>(c.clockMHz * 1e6));
    EXPECT_EQ(t.hSyncStart, c.hSyncStart);
    EXPECT_EQ(t.hSyncEnd, c.hSyncEnd);
    EXPECT_EQ(t.hTotal, c.hTotal);
    EXPECT_EQ(t.vSyncStart, c.vSyncStart);
    EXPECT_EQ(t.vSyncEnd, c.vSyncEnd);
    EXPECT_EQ(t.vTotal, c.vTotal);
    EXPECT_TRUE(t.hSyncPositive);
    EXPECT_FALSE(t.vSyncPositive);
  }
}

TEST(CvtReducedBlanking, KeepsThePhonesWidthsExactlyAtSixtyHertz) {
  // Widths that are not multiples of 8 stay as they are (CVT would round
  // 1170 down to 1168), and other shapes use 10 sync lines.
  for (auto [w, h] : {std::pair{1170, 540}, {1560, 720}, {2340, 1080}, {1172, 540}, {3120, 1440}}) {
    SCOPED_TRACE(::testing::Message() << w << "x" << h);
    ModeTiming t = cvtReducedBlanking(w, h, 60);
    EXPECT_EQ(t.width, w);
    EXPECT_EQ(t.hTotal, w + 160);
    EXPECT_EQ(t.vSyncEnd - t.vSyncStart, 10);
    // The clock goes in 0.25 MHz steps: small modes land a little under 60.
    EXPECT_NEAR(t.refreshRate(), 60.0, 0.3);
    EXPECT_LE(t.refreshRate(), 60.0) << "the clock is rounded down";
  }
}

}  // namespace
}  // namespace tavelo::platform::linux
