// InputInjector on the simulated events recorder and displays, in simulated
// time: mapping and clamping, buttons, click counting and its resets, drags,
// releaseAll, scroll accumulation, and inputs that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "platform/sim/DisplaysSim.h"
#include "platform/sim/EventsSim.h"

namespace tavelo {
namespace {

using platform::MouseButton;
using platform::MouseEventType;
using platform::Point;
using platform::Rect;
using platform::sim::SimDisplays;
using platform::sim::SimEvents;

// Any id but 0 would do here: a later test uses displayID 0 as the case of no monitor.
constexpr uint32_t kMonitor = 7;
// The two kinds of odd input are handled differently: NaN is ignored by both mouse and scroll,
// while an infinity is clamped to an edge by mouse and ignored by scroll.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Each test gets a new fixture, so held buttons, click count and scroll remainders start fresh.
// The injector is built without a queue here, which lets the tests call mouse and scroll straight
// from their own thread.
class InputInjectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The monitor starts at x 1920, so a mapping that forgot the origin would show: the fraction
    // 0.5 must give 1920 + 0.5 * 1000 = 2420.
    displays_->setBounds(kMonitor, {1920, 0, 1000, 500});
    injector_.displayID = kMonitor;
    // Pinned so that the click tests can stand just inside the interval (0.499) and exactly on it
    // (0.5).
    events_->setDoubleClickInterval(0.5);
  }
  void place(Rect r) { displays_->setBounds(kMonitor, r); }
  // Pointer events since the last events_->clear(), returned by value: a list already fetched does
  // not grow with later calls, so fetch again after each step.
  std::vector<SimEvents::Mouse> mouse() const { return events_->mouseEvents(); }

  // The order of these members matters: displays_ is built from sim_, and injector_ from all
  // three, with a plain reference to the scheduler. Declared last, the injector is also destroyed
  // first.
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<SimEvents> events_ = std::make_shared<SimEvents>();
  std::shared_ptr<SimDisplays> displays_ = std::make_shared<SimDisplays>(sim_);
  InputInjector injector_{events_, displays_, *sim_};
};

// A fraction is clamped to 0..0.9999, multiplied by the monitor's size and added to its origin. So
// 1.0 on 1000 points from 1920 gives 1920 + 999.9 = 2919.9, which is still on this monitor and not
// on a neighbour that begins at 2920. In the last row 0.99995 is clamped, while 0.9999f, a little
// below the double 0.9999, passes unchanged; hence the cast in its expected value.
TEST_F(InputInjectorTest, MapsFractionsOntoTheMonitorAndKeepsEdgesInside) {
  struct Case {
    Rect monitor;
    float nx, ny;
    Point at;
  } cases[] = {
      {{1920, 0, 1000, 500}, 1.0f, 0.0f, {2919.9, 0}},
      {{1920, 0, 1000, 500}, -0.5f, 0.5f, {1920, 250}},
      {{1920, 0, 1000, 500}, 0.25f, 1.5f, {2170, 0.9999 * 500}},
      {{1920, 0, 1000, 500}, kInf, -kInf, {2919.9, 0}},
      {{-800, 300, 800, 600}, 0.5f, 0.5f, {-400, 600}},
      {{0, 0, 2340, 1080}, 0.99995f, 0.9999f, {0.9999 * 2340, static_cast<double>(0.9999f) * 1080}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.nx << "," << c.ny);
    place(c.monitor);
    events_->clear();
    // The first argument is the operation: 0 moves, 1 presses, 2 releases. The second is the
    // button code.
    injector_.mouse(0, 0, c.nx, c.ny);
    auto e = mouse();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].type, MouseEventType::mouseMoved);
    EXPECT_DOUBLE_EQ(e[0].point.x, c.at.x);
    EXPECT_DOUBLE_EQ(e[0].point.y, c.at.y);
    EXPECT_FALSE(e[0].clickState) << "moves carry no click state";
  }
}

// The code is not range-checked: an unknown one such as 255 acts as the left button and is not
// dropped. The held flags are read between press and release, since both calls together would
// leave no trace of a wrong flag.
TEST_F(InputInjectorTest, ButtonCodeOneIsRightAndEveryOtherCodeIsLeft) {
  struct Case {
    uint8_t code;
    MouseEventType down, up;
    MouseButton button;
  } cases[] = {
      {0, MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, MouseButton::left},
      {2, MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, MouseButton::left},
      {255, MouseEventType::leftMouseDown, MouseEventType::leftMouseUp, MouseButton::left},
      {1, MouseEventType::rightMouseDown, MouseEventType::rightMouseUp, MouseButton::right},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.code));
    events_->clear();
    injector_.mouse(1, c.code, 0.5f, 0.5f);
    EXPECT_EQ(injector_.leftDown(), c.button == MouseButton::left);
    EXPECT_EQ(injector_.rightDown(), c.button == MouseButton::right);
    injector_.mouse(2, c.code, 0.5f, 0.5f);
    EXPECT_FALSE(injector_.leftDown() || injector_.rightDown());
    auto e = mouse();
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[0].type, c.down);
    EXPECT_EQ(e[1].type, c.up);
    EXPECT_EQ(e[0].button, c.button);
    EXPECT_EQ(e[1].button, c.button);
    sim_->runFor(1.0);  // no multi-click across rows
  }
}

// A press continues the count when it comes less than the interval after the previous one, less
// than 12 points away and with the same raw button code. Otherwise the count restarts at 1. Codes
// 0 and 2 both press the left button, yet a change between them restarts it, because the codes are
// compared and not the buttons they map to.
TEST_F(InputInjectorTest, CountsMultiClicksAndResetsByDistanceTimeAndButtonCode) {
  struct Press {
    double after;  // seconds after the previous press
    double dx;     // points right of the first press
    uint8_t code;
  };
  struct Case {
    const char* name;
    std::vector<Press> presses;
    // The click state expected for each press; its release must carry the same number.
    std::vector<int64_t> states;
  } cases[] = {
      {"double click", {{0, 0, 0}, {0.2, 5, 0}}, {1, 2}},
      {"triple click", {{0, 0, 0}, {0.2, 0, 0}, {0.2, 0, 0}}, {1, 2, 3}},
      {"right double click", {{0, 0, 1}, {0.1, 0, 1}}, {1, 2}},
      {"11.9 points is near", {{0, 0, 0}, {0.1, 11.9, 0}}, {1, 2}},
      {"12 points is too far", {{0, 0, 0}, {0.1, 12, 0}}, {1, 1}},
      {"just inside the interval", {{0, 0, 0}, {0.499, 0, 0}}, {1, 2}},
      {"the interval itself is too late", {{0, 0, 0}, {0.5, 0, 0}}, {1, 1}},
      {"codes 0 and 2 are both left but differ", {{0, 0, 0}, {0.1, 0, 2}}, {1, 1}},
      {"left then right", {{0, 0, 0}, {0.1, 0, 1}}, {1, 1}},
      {"a reset starts counting again",
       {{0, 0, 0}, {0.1, 0, 0}, {0.6, 0, 0}, {0.1, 0, 0}},
       {1, 2, 1, 2}},
  };
  // 1024 points wide, so that the distances are exact in float fractions.
  place({1920, 0, 1024, 512});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    sim_->runFor(10);  // a long pause before each row
    events_->clear();
    for (const auto& p : c.presses) {
      sim_->runFor(p.after);
      // The first press is at 0.25 * 1024 = 256. With dx 12 the fraction is 0.26171875, exact in a
      // float, so the press falls at 268 and the distance is exactly the limit, with no rounding
      // to decide the case.
      float nx = static_cast<float>(0.25 + p.dx / 1024.0);
      injector_.mouse(1, p.code, nx, 0.5f);
      injector_.mouse(2, p.code, nx, 0.5f);
    }
    auto e = mouse();
    ASSERT_EQ(e.size(), 2 * c.states.size());
    // Events come in pairs: index 2i is the press and 2i + 1 its release.
    for (size_t i = 0; i < c.states.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(e[2 * i].clickState, c.states[i]) << "press";
      EXPECT_EQ(e[2 * i + 1].clickState, c.states[i]) << "its release";
    }
    EXPECT_EQ(injector_.clickCount(), c.states.back());
  }
}

// Where the global space is in pixels and the monitor has scale 2 (GNOME's
// physical layout), the distance is in the points its clients see: a second
// tap 20 pixels off is 10 points, near; 24 pixels is 12 points, too far.
TEST_F(InputInjectorTest, TheMultiClickDistanceIsInTheClientsPointsAtAnyScale) {
  // The distance in global units is divided by unitsPerPoint before it is compared with 12: at 2
  // units a point, 23.5 becomes 11.75 and still counts, while 24 becomes 12 and does not. The same
  // 20 units are near at scale 2 and too far at scale 1.
  struct Case {
    double unitsPerPoint, dx;
    int64_t second;
  } cases[] = {
      {2, 20, 2}, {2, 23.5, 2}, {2, 24, 1}, {1, 11.5, 2}, {1, 12, 1}, {1, 20, 1},
  };
  place({1920, 0, 2048, 1024});
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.unitsPerPoint << " units a point, " << c.dx << " off");
    displays_->setUnitsPerPoint(kMonitor, c.unitsPerPoint);
    // Longer than the double-click interval, so the first press of each row counts as 1 whatever
    // the row before left.
    sim_->runFor(10);
    injector_.mouse(1, 0, 0.25f, 0.5f);
    injector_.mouse(2, 0, 0.25f, 0.5f);
    sim_->runFor(0.1);
    float nx = static_cast<float>(0.25 + c.dx / 2048.0);
    injector_.mouse(1, 0, nx, 0.5f);
    injector_.mouse(2, 0, nx, 0.5f);
    EXPECT_EQ(injector_.clickCount(), c.second);
  }
}

// The gap of 0.7 s is over the 0.5 s in force at the first press but under the 0.8 s set before
// the second. A count of 2 therefore shows that the interval is not kept from an earlier press. No
// release comes between, so counting does not depend on one.
TEST_F(InputInjectorTest, ReadsTheDoubleClickIntervalAtEachPress) {
  injector_.mouse(1, 0, 0.5f, 0.5f);
  sim_->runFor(0.7);
  events_->setDoubleClickInterval(0.8);
  injector_.mouse(1, 0, 0.5f, 0.5f);
  EXPECT_EQ(injector_.clickCount(), 2);
}

// The type of a move follows the buttons held, while its button field follows the code in the
// message. The two can disagree: with both held, a move with code 1 is a left drag whose button is
// right.
TEST_F(InputInjectorTest, MovesAreDragsWhileAButtonIsHeld) {
  struct Step {
    uint8_t op, code;
    MouseEventType type;
    MouseButton button;
  };
  const std::vector<Step> steps = {
      {0, 0, MouseEventType::mouseMoved, MouseButton::left},
      {0, 1, MouseEventType::mouseMoved, MouseButton::right},
      {1, 0, MouseEventType::leftMouseDown, MouseButton::left},
      {0, 0, MouseEventType::leftMouseDragged, MouseButton::left},
      {1, 1, MouseEventType::rightMouseDown, MouseButton::right},
      {0, 1, MouseEventType::leftMouseDragged, MouseButton::right},  // left wins
      {2, 0, MouseEventType::leftMouseUp, MouseButton::left},
      {0, 0, MouseEventType::rightMouseDragged, MouseButton::left},
      {2, 1, MouseEventType::rightMouseUp, MouseButton::right},
      {0, 0, MouseEventType::mouseMoved, MouseButton::left},
      {2, 0, MouseEventType::leftMouseUp, MouseButton::left},  // nothing checks it was down
  };
  // One injector takes all the steps, so the held buttons carry over from row to row and the order
  // of the table is part of the test.
  for (const auto& s : steps) injector_.mouse(s.op, s.code, 0.5f, 0.5f);
  auto e = mouse();
  ASSERT_EQ(e.size(), steps.size());
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(e[i].type, steps[i].type);
    EXPECT_EQ(e[i].button, steps[i].button);
  }
}

// The releases go where the system cursor is, not to the last point sent: the presses were at
// (2420, 250), the cursor is then put at (2000, 100). They carry no click state and leave the
// click count as it was.
TEST_F(InputInjectorTest, ReleaseAllReleasesLeftThenRightAtTheCursor) {
  injector_.mouse(1, 0, 0.5f, 0.5f);
  injector_.mouse(1, 1, 0.5f, 0.5f);
  int64_t clicks = injector_.clickCount();
  events_->setCursor(Point{2000, 100});
  events_->clear();
  injector_.releaseAll();
  auto e = mouse();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].type, MouseEventType::leftMouseUp);
  EXPECT_EQ(e[0].button, MouseButton::left);
  EXPECT_EQ(e[1].type, MouseEventType::rightMouseUp);
  EXPECT_EQ(e[1].button, MouseButton::right);
  for (const auto& r : e) {
    EXPECT_EQ(r.point, (Point{2000, 100}));
    EXPECT_FALSE(r.clickState);
  }
  EXPECT_FALSE(injector_.leftDown());
  EXPECT_FALSE(injector_.rightDown());
  EXPECT_EQ(injector_.clickCount(), clicks);

  events_->clear();
  injector_.releaseAll();
  EXPECT_TRUE(events_->events().empty()) << "nothing held, nothing posted";

  // A move after releaseAll must be a plain one; a held flag left behind would turn it into a
  // drag.
  injector_.mouse(0, 0, 0.5f, 0.5f);
  EXPECT_EQ(mouse().back().type, MouseEventType::mouseMoved);

  // A cursor that cannot be read: the release goes to (0, 0).
  injector_.mouse(1, 1, 0.5f, 0.5f);
  events_->setCursor(std::nullopt);
  events_->clear();
  injector_.releaseAll();
  ASSERT_EQ(mouse().size(), 1u);
  EXPECT_EQ(mouse()[0].point, (Point{0, 0}));
}

// The point comes from the cursor and needs no monitor bounds, so a button still held when the
// monitor goes away can be released.
TEST_F(InputInjectorTest, ReleaseAllWorksWithoutAMonitor) {
  injector_.mouse(1, 0, 0.5f, 0.5f);
  injector_.displayID = 0;
  events_->clear();
  injector_.releaseAll();
  ASSERT_EQ(mouse().size(), 1u);
  EXPECT_EQ(mouse()[0].type, MouseEventType::leftMouseUp);
}

// Without usable bounds a message is dropped before it changes any state, not merely left
// unposted. The press below comes soon enough, at the same point and with the same code, to make
// the count 3 if it were taken; it must stay 2 with the button up.
TEST_F(InputInjectorTest, WithoutAMonitorNothingHappens) {
  injector_.mouse(1, 0, 0.5f, 0.5f);
  sim_->runFor(0.1);
  injector_.mouse(1, 0, 0.5f, 0.5f);
  ASSERT_EQ(injector_.clickCount(), 2);
  injector_.mouse(2, 0, 0.5f, 0.5f);
  injector_.scroll(0.0f, 0.3f);
  double remY = injector_.scrollRemY();
  events_->clear();

  for (uint32_t id : {0u, 99u}) {  // none, and one whose bounds are empty
    SCOPED_TRACE(id);
    injector_.displayID = id;
    sim_->runFor(0.1);
    injector_.mouse(1, 0, 0.5f, 0.5f);
    injector_.mouse(0, 0, 0.5f, 0.5f);
    EXPECT_TRUE(events_->events().empty());
    EXPECT_FALSE(injector_.leftDown());
    EXPECT_EQ(injector_.clickCount(), 2);
  }
  injector_.displayID = 0;
  injector_.scroll(0.5f, 0.5f);
  EXPECT_TRUE(events_->events().empty());
  EXPECT_DOUBLE_EQ(injector_.scrollRemY(), remY);
}

// Each message adds its fraction times the monitor's size to a remainder; the whole part is
// posted, cut towards zero, and the rest is kept with its sign. 800 / 2048 is 0.390625 a message,
// so three make 1.171875: 1 is posted and 0.171875 stays. -640 / 256 is -2.5: -2 is posted and
// -0.5 stays. The vertical amount goes to wheel1, the horizontal to wheel2.
TEST_F(InputInjectorTest, ScrollKeepsFractionsUntilTheyMakeAWholePixel) {
  struct Case {
    const char* name;
    Rect monitor;
    float ndx, ndy;
    int messages;
    std::vector<std::pair<int32_t, int32_t>> posted;  // (wheel1, wheel2) in order
    double remX, remY;
  } cases[] = {
      {"1/2048 of 800 points posts on the third message",
       {0, 0, 640, 800},
       0,
       1.0f / 2048,
       3,
       {{1, 0}},
       0,
       0.171875},
      {"-1/256 of 640 points", {0, 0, 640, 800}, -1.0f / 256, 0, 1, {{0, -2}}, -0.5, 0},
      {"0.375 pixel three times", {0, 0, 640, 800}, 0, 0.375f / 800, 3, {{1, 0}}, 0, 0.125},
      {"both wheels at once", {0, 0, 1000, 500}, 0.0105f, -0.021f, 1, {{-10, 10}}, 0.5, -0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new injector for each row, since the remainder of one row would otherwise count towards
    // the next.
    InputInjector injector(events_, displays_, *sim_);
    injector.displayID = kMonitor;
    place(c.monitor);
    events_->clear();
    // How many events exist after each message, to show that the first two of three post nothing
    // at all, not even a scroll of zero.
    std::vector<size_t> countAfter;
    for (int i = 0; i < c.messages; ++i) {
      injector.scroll(c.ndx, c.ndy);
      countAfter.push_back(events_->scrollEvents().size());
    }
    auto s = events_->scrollEvents();
    ASSERT_EQ(s.size(), c.posted.size());
    for (size_t i = 0; i < s.size(); ++i) {
      EXPECT_EQ(s[i].wheel1, c.posted[i].first);
      EXPECT_EQ(s[i].wheel2, c.posted[i].second);
    }
    if (c.messages == 3) {
      EXPECT_EQ(countAfter, (std::vector<size_t>{0, 0, 1}));
    }
    // Compared with a tolerance because fractions such as 0.0105f are not exact in a float.
    EXPECT_NEAR(injector.scrollRemX(), c.remX, 1e-6);
    EXPECT_NEAR(injector.scrollRemY(), c.remY, 1e-6);
  }
}

TEST_F(InputInjectorTest, InputsThatAreNotNumbersAreIgnored) {
  injector_.mouse(1, 0, 0.5f, 0.5f);  // a held button and a click count to keep
  // This makes 0.2 and 0.1 of a pixel: too little to post, but remainders other than zero, so that
  // a wrongly cleared one would be noticed.
  injector_.scroll(0.0002f, 0.0002f);
  double remX = injector_.scrollRemX(), remY = injector_.scrollRemY();
  events_->clear();

  // One bad coordinate is enough to drop the whole message, even a release: the left button must
  // still be held afterwards.
  for (auto [nx, ny] : {std::pair{kNaN, 0.5f}, {0.5f, kNaN}, {kNaN, kNaN}}) {
    for (uint8_t op : {1, 2, 0}) injector_.mouse(op, 0, nx, ny);
  }
  for (auto [dx, dy] : {std::pair{kNaN, 0.0f}, {0.0f, kNaN}, {kInf, 0.0f}, {0.0f, -kInf}}) {
    injector_.scroll(dx, dy);
  }
  EXPECT_TRUE(events_->events().empty());
  EXPECT_TRUE(injector_.leftDown());
  EXPECT_EQ(injector_.clickCount(), 1);
  EXPECT_DOUBLE_EQ(injector_.scrollRemX(), remX);
  EXPECT_DOUBLE_EQ(injector_.scrollRemY(), remY);

  // Ordinary scrolling still works afterwards.
  injector_.scroll(0, 0.01f);
  // 0.01 * 500 is 5, and with the 0.1 kept from before 5.1, so 5 is posted. A NaN let into the
  // remainder would have spoilt this and every later sum.
  ASSERT_EQ(events_->scrollEvents().size(), 1u);
  EXPECT_EQ(events_->scrollEvents()[0].wheel1, 5);
}

// The largest float is finite, so it is not ignored as an infinity is. Each wheel stops at its end
// of the int32 range and the excess is thrown away: kept as a remainder, it would be posted again
// by later messages, even by the scroll of zero below.
TEST_F(InputInjectorTest, AGiantScrollIsClampedToTheWheelRangeAndLeavesNoDebt) {
  const float big = std::numeric_limits<float>::max();
  injector_.scroll(big, -big);
  auto s = events_->scrollEvents();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].wheel2, std::numeric_limits<int32_t>::max());
  EXPECT_EQ(s[0].wheel1, std::numeric_limits<int32_t>::min());
  EXPECT_DOUBLE_EQ(injector_.scrollRemX(), 0);
  EXPECT_DOUBLE_EQ(injector_.scrollRemY(), 0);
  injector_.scroll(0, 0);
  EXPECT_EQ(events_->scrollEvents().size(), 1u) << "nothing left over to replay";
}

// Pointer and scroll messages belong to the queue the phone's messages arrive
// on: a call from anywhere else stops a test build, naming the method.
TEST(InputInjectorDeathTest, PointerAndScrollOffTheMessageQueueAbort) {
  auto sim = SimScheduler::create();
  auto net = sim->makeQueue("tavelo.net");
  auto events = std::make_shared<SimEvents>();
  auto displays = std::make_shared<SimDisplays>(sim);
  displays->setBounds(kMonitor, {0, 0, 100, 100});
  // With a queue given, mouse and scroll check that they run on it; releaseAll does not.
  InputInjector injector(events, displays, *sim, net);
  injector.displayID = kMonitor;
  net->async([&] {
    injector.mouse(1, 0, 0.5f, 0.5f);
    injector.scroll(0, 0.5f);
  });
  // The lambda runs here, on the simulated queue, while the locals it captures by reference are
  // still alive.
  sim->runDue();
  EXPECT_EQ(events->mouseEvents().size(), 1u);
  EXPECT_EQ(events->scrollEvents().size(), 1u);
  // The statement runs in a child process, so the release never reaches this injector: its left
  // button stays held, which gives releaseAll below something to release.
  EXPECT_DEATH(injector.mouse(2, 0, 0.5f, 0.5f), "mouse must run on queue \"tavelo.net\"");
  EXPECT_DEATH(injector.scroll(0, 0.5f), "scroll must run on queue \"tavelo.net\"");
  injector.releaseAll();  // from any thread
  EXPECT_FALSE(injector.leftDown());
}

}  // namespace
}  // namespace tavelo
