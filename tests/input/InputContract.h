#pragma once
// What the phone's touches must do on any backend, checked the same way on
// every real compositor (X11, Mutter, sway) through the InputInjector as the
// application runs it, in a client of the compositor's own kind: a tap, a
// drag and a long press (which the phone sends as the right button) arrive
// as clicks, a move with the left button held and a right click, each at the
// point the touch maps to; a two-finger scroll arrives at the pointer, in
// the direction the content moves. How much a scroll moves is each
// backend's own (wheel clicks with the rest kept, or smooth pixels).
//
// A backend instantiates the suite with a harness of its own, in this
// namespace (the macro names the suite unqualified):
//   namespace tavelo::testing {
//   INSTANTIATE_TYPED_TEST_SUITE_P(X11, InputContract, X11InputHarness);
//   }
// The harness, run on the test's thread:
//   static void SetUpTestSuite(), TearDownTestSuite()  a compositor kept for the suite, if any
//   void setUp(), tearDown()  per test: compositor (if per test), a monitor of 2340x1080,
//                             an injector on it and a client's window; may ASSERT
//   void locateClient()       finds the window where the compositor put it; may ASSERT
//   InputInjector& injector(); SimScheduler& sim()
//   std::pair<float, float> touch(double fx, double fy)  the touch (fractions of the
//                             phone's screen) at that fraction of the window
//   platform::Point local(double fx, double fy)  where the window sees that point
//   std::vector<SeenEvent> seen()   what the window got so far, in order
//   std::string transcript()        the same as the client wrote it, for failures
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "platform/Events.h"
#include "support/Patience.h"

namespace tavelo::testing {

// One pointer event as a client saw it, in the window's coordinates.
struct SeenEvent {
  enum class Kind { motion, press, release, scroll };
  Kind kind = Kind::motion;
  int button = 0;  // press, release: 1 left, 3 right
  // Where it happened: a motion's point, or for buttons and scrolls the
  // pointer's last point in the window.
  double x = -1, y = -1;
  bool leftHeld = false;  // motion: with the left button held
  // scroll: the way the content moves, -1 towards the top or left, +1 down or right.
  int vertical = 0, horizontal = 0;
};

template <typename Harness>
class InputContract : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { Harness::SetUpTestSuite(); }
  static void TearDownTestSuite() { Harness::TearDownTestSuite(); }
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(harness_.setUp());
    ASSERT_NO_FATAL_FAILURE(harness_.locateClient());
  }
  void TearDown() override { harness_.tearDown(); }

  std::vector<SeenEvent> seenOf(SeenEvent::Kind kind) {
    std::vector<SeenEvent> out;
    for (const auto& e : harness_.seen()) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }
  std::vector<SeenEvent> buttons() {
    std::vector<SeenEvent> out;
    for (const auto& e : harness_.seen()) {
      if (e.kind == SeenEvent::Kind::press || e.kind == SeenEvent::Kind::release) {
        out.push_back(e);
      }
    }
    return out;
  }
  void mouse(uint8_t op, uint8_t button, std::pair<float, float> at) {
    harness_.injector().mouse(op, button, at.first, at.second);
  }

  Harness harness_;
};

TYPED_TEST_SUITE_P(InputContract);

TYPED_TEST_P(InputContract, TapDragAndLongPressArriveAsClicksAtTheirPoints) {
  auto& h = this->harness_;
  struct Place {
    double fx, fy;
  };
  const Place tap{0.5, 0.5}, from{0.27, 0.29}, to{0.77, 0.69}, context{0.6, 0.4};
  auto touch = [&](Place p) { return h.touch(p.fx, p.fy); };
  this->mouse(1, 0, touch(tap));
  this->mouse(2, 0, touch(tap));
  h.sim().runFor(1);  // apart in time: no double click
  this->mouse(1, 0, touch(from));
  this->mouse(0, 0, touch(to));
  this->mouse(2, 0, touch(to));
  h.sim().runFor(1);
  this->mouse(1, 1, touch(context));  // the long press: the right button
  this->mouse(2, 1, touch(context));
  ASSERT_TRUE(eventually([&] { return this->buttons().size() >= 6; })) << h.transcript();

  auto buttons = this->buttons();
  ASSERT_EQ(buttons.size(), 6u) << h.transcript();
  using Kind = SeenEvent::Kind;
  struct Want {
    Kind kind;
    int button;
    Place at;
  };
  const Want want[] = {{Kind::press, 1, tap},     {Kind::release, 1, tap},
                       {Kind::press, 1, from},    {Kind::release, 1, to},
                       {Kind::press, 3, context}, {Kind::release, 3, context}};
  for (size_t i = 0; i < buttons.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(buttons[i].kind, want[i].kind);
    EXPECT_EQ(buttons[i].button, want[i].button);
    platform::Point at = h.local(want[i].at.fx, want[i].at.fy);
    EXPECT_NEAR(buttons[i].x, at.x, 1.0);
    EXPECT_NEAR(buttons[i].y, at.y, 1.0);
  }
  const platform::Point end = h.local(to.fx, to.fy);
  bool dragged = false;
  for (const auto& e : this->seenOf(Kind::motion)) {
    if (std::abs(e.x - end.x) < 1.0 && std::abs(e.y - end.y) < 1.0) dragged = e.leftHeld;
  }
  EXPECT_TRUE(dragged) << "the move reached the window with the left button held\n"
                       << h.transcript();
}

TYPED_TEST_P(InputContract, AScrollArrivesAtThePointerTheWayTheContentMoves) {
  auto& h = this->harness_;
  this->mouse(0, 0, h.touch(0.5, 0.5));  // a scroll goes where the pointer is
  // The fingers move down by 120 of the phone's 1080 rows: the content
  // follows them, towards the top.
  h.injector().scroll(0, 120.0f / 1080);
  ASSERT_TRUE(eventually([&] { return !this->seenOf(SeenEvent::Kind::scroll).empty(); }))
      << "no scroll arrived\n"
      << h.transcript();
  // Then to the left by 120 of its 2340 columns: the content to the right.
  h.injector().scroll(-120.0f / 2340, 0);
  ASSERT_TRUE(eventually([&] {
    for (const auto& e : this->seenOf(SeenEvent::Kind::scroll)) {
      if (e.horizontal != 0) return true;
    }
    return false;
  })) << "no sideways scroll arrived\n"
      << h.transcript();
  const platform::Point centre = h.local(0.5, 0.5);
  bool sideways = false;
  for (const auto& e : this->seenOf(SeenEvent::Kind::scroll)) {
    EXPECT_NEAR(e.x, centre.x, 1.0);
    EXPECT_NEAR(e.y, centre.y, 1.0);
    sideways = sideways || e.horizontal != 0;
    if (!sideways) {
      EXPECT_EQ(e.vertical, -1) << "content towards the top";
      EXPECT_EQ(e.horizontal, 0);
    } else {
      EXPECT_EQ(e.horizontal, 1) << "content to the right";
      EXPECT_EQ(e.vertical, 0);
    }
  }
}

REGISTER_TYPED_TEST_SUITE_P(InputContract, TapDragAndLongPressArriveAsClicksAtTheirPoints,
                            AScrollArrivesAtThePointerTheWayTheContentMoves);

}  // namespace tavelo::testing
