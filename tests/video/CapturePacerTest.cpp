// When the X11 capture thread looks at the screen, in plain numbers.
#include <gtest/gtest.h>

#include "platform/common/CapturePacer.h"

namespace tavelo::platform {
namespace {

TEST(CapturePacer, FollowsDamageButKeepsTheFrameRate) {
  const double period = 1.0 / 60;
  CapturePacer pacer(period);
  EXPECT_TRUE(pacer.mayCapture(10.0)) << "the first frame at once";
  EXPECT_EQ(pacer.waitSeconds(10.0, true), 0.0);
  pacer.captured(10.0);

  struct Case {
    const char* name;
    double now;
    bool dirty;
    double wait;
    bool may;
  };
  const Case cases[] = {
      {"damage right after a frame waits out the period", 10.005, true, period - 0.005, false},
      {"damage after the period is taken at once", 10.02, true, 0.0, true},
      {"no damage: the pointer poll comes a period later", 10.02, false, period, true},
      {"no damage just after a frame: the next poll a period later", 10.001, false, period, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(pacer.waitSeconds(c.now, c.dirty), c.wait, 1e-9);
    EXPECT_EQ(pacer.mayCapture(c.now), c.may);
  }
}

TEST(CapturePacer, FramesThatFollowOneAnotherKeepToTheGrid) {
  const double period = 0.01;
  CapturePacer pacer(period);
  pacer.captured(1.0);
  // Each capture starts 1 to 4 ms after its time; the next is still due on
  // the grid, so 100 frames take one second, not 1.2.
  double now = 1.0;
  for (int i = 1; i <= 100; ++i) {
    double due = 1.0 + i * period;
    SCOPED_TRACE(i);
    EXPECT_FALSE(pacer.mayCapture(due - 1e-6));
    EXPECT_TRUE(pacer.mayCapture(due + 1e-9));
    now = due + 0.001 * (1 + i % 4);
    pacer.captured(now);
  }
  EXPECT_NEAR(pacer.waitSeconds(now, true), 1.0 + 101 * period - now, 1e-9);

  // After a pause the grid starts again at the frame that ends it: the next
  // one is a whole period later, not on the old grid.
  pacer.captured(5.0037);
  EXPECT_FALSE(pacer.mayCapture(5.0037 + period - 1e-6));
  EXPECT_TRUE(pacer.mayCapture(5.0037 + period));
  // More than half a period late counts as a pause too: two frames never
  // come closer than half a period.
  pacer.captured(5.0037 + period * 1.6);
  EXPECT_NEAR(pacer.waitSeconds(5.0037 + period * 1.6, true), period, 1e-9);
}

TEST(CapturePacer, DrawingElsewhereIsLookedAtOncePerPeriod) {
  const double period = 0.01;
  CapturePacer pacer(period);
  pacer.captured(1.0);
  // Long after the last frame, damage on another monitor keeps arriving: the
  // first look is at once, the next a period after it, however much is drawn.
  EXPECT_TRUE(pacer.mayCapture(3.0));
  EXPECT_EQ(pacer.waitSeconds(3.0, true), 0.0);
  pacer.looked(3.0);
  EXPECT_FALSE(pacer.mayCapture(3.0001));
  EXPECT_NEAR(pacer.waitSeconds(3.0001, true), period - 0.0001, 1e-9);
  EXPECT_TRUE(pacer.mayCapture(3.0 + period));
  // A frame taken then starts the frame clock afresh.
  pacer.captured(3.0 + period);
  EXPECT_NEAR(pacer.waitSeconds(3.0 + period, true), period, 1e-9);
}

TEST(CapturePacer, WithoutALimitThePointerIsPolledAtSixtyHertz) {
  CapturePacer pacer(0);
  pacer.captured(1.0);
  EXPECT_TRUE(pacer.mayCapture(1.0));
  EXPECT_NEAR(pacer.waitSeconds(1.0, false), 1.0 / 60, 1e-12);
  EXPECT_EQ(pacer.waitSeconds(1.0, true), 0.0);
}

}  // namespace
}  // namespace tavelo::platform
