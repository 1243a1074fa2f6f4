// Touches to pointer events on a real X server (headless Xorg): a window on
// the virtual monitor receives what the injector posts through XTEST, at the
// mapped coordinates (the input contract every backend passes); pixel
// scrolling arrives as wheel clicks with the remainders kept.
#include <gtest/gtest.h>

#include <limits>
#include <memory>

#include "InputContract.h"
#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "monitor/VirtualScreen.h"
#include "platform/linux/DisplaysX11.h"
#include "platform/linux/EventsX11.h"
#include "support/HeadlessXorg.h"
#include "support/MainPlayedByTest.h"
#include "support/Patience.h"
#include "support/XTestWindow.h"

namespace tavelo {
namespace {

using platform::linux::X11Displays;
using platform::linux::X11Events;
using tavelo::testing::HeadlessXorg;
using tavelo::testing::XTestWindow;
using Type = XTestWindow::Event::Type;

constexpr uint16_t kButton1Mask = 0x100;
constexpr uint16_t kButton3Mask = 0x400;

// A virtual monitor (2340x1080 at x 1920) filled by an X client's window
// (XTEST's events arrive there), for the input contract and X11's own cases.
struct X11InputHarness {
  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }

  void setUp() {
    TAVELO_REQUIRE_XORG(*xorg_);
    displays_ = std::make_shared<X11Displays>(xorg_->display());
    events_ = std::make_shared<X11Events>(xorg_->display());
    ASSERT_TRUE(events_->connected());
    screen_ = std::make_unique<VirtualScreen>(displays_, testing::mainPlayedByTest(sim_));
    ASSERT_TRUE(screen_->create(VirtualScreen::kDefaultAspect));
    ASSERT_TRUE(screen_->apply(screen_->presets()[2]));  // 2340 x 1080 at x 1920
    injector_ = std::make_unique<InputInjector>(events_, displays_, *sim_);
    injector_->displayID = screen_->display->displayID();
    window_ = std::make_unique<XTestWindow>(xorg_->display(), 1920, 0, 2340, 1080, 0x204080);
    ASSERT_TRUE(window_->ok()) << window_->error();
  }
  void tearDown() {
    window_.reset();
    injector_.reset();
    screen_.reset();
  }
  void locateClient() {}  // the window fills the monitor
  InputInjector& injector() { return *injector_; }
  SimScheduler& sim() { return *sim_; }
  std::pair<float, float> touch(double fx, double fy) const {
    return {static_cast<float>(fx), static_cast<float>(fy)};
  }
  platform::Point local(double fx, double fy) const { return {fx * 2340, fy * 1080}; }
  std::vector<testing::SeenEvent> seen() {
    window_->drain();
    std::vector<testing::SeenEvent> out;
    for (const auto& e : window_->events()) {
      testing::SeenEvent s;
      s.x = e.x;
      s.y = e.y;
      if (e.type == Type::motion) {
        s.kind = testing::SeenEvent::Kind::motion;
        s.leftHeld = (e.state & kButton1Mask) != 0;
      } else if (e.button >= 4) {
        if (e.type == Type::release) continue;  // a wheel click is its press
        s.kind = testing::SeenEvent::Kind::scroll;
        (e.button <= 5 ? s.vertical : s.horizontal) = e.button % 2 == 0 ? -1 : 1;
      } else {
        s.kind = e.type == Type::press ? testing::SeenEvent::Kind::press
                                       : testing::SeenEvent::Kind::release;
        s.button = e.button;
      }
      out.push_back(s);
    }
    return out;
  }
  std::string transcript() const {
    std::string out;
    for (const auto& e : window_->events()) {
      out += std::to_string(static_cast<int>(e.type)) + " " + std::to_string(e.button) + " " +
             std::to_string(e.x) + "," + std::to_string(e.y) + "\n";
    }
    return out;
  }

  static std::unique_ptr<HeadlessXorg> xorg_;
  std::shared_ptr<SimScheduler> sim_ = SimScheduler::create();
  std::shared_ptr<X11Displays> displays_;
  std::shared_ptr<X11Events> events_;
  std::unique_ptr<VirtualScreen> screen_;
  std::unique_ptr<InputInjector> injector_;
  std::unique_ptr<XTestWindow> window_;
};
std::unique_ptr<HeadlessXorg> X11InputHarness::xorg_;

}  // namespace
namespace testing {
INSTANTIATE_TYPED_TEST_SUITE_P(X11, InputContract, X11InputHarness);
}  // namespace testing
namespace {

// X11's own cases: where X puts the far corner and what a release reports,
// letting go at the cursor, wheel clicks with the rest kept, a giant scroll.
class X11InputTest : public ::testing::Test, protected X11InputHarness {
 protected:
  static void SetUpTestSuite() { X11InputHarness::SetUpTestSuite(); }
  static void TearDownTestSuite() { X11InputHarness::TearDownTestSuite(); }
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(setUp()); }
  void TearDown() override { tearDown(); }

  // The button events (not motion) the window has seen so far, after waiting
  // for `count` of them.
  std::vector<XTestWindow::Event> buttons(size_t count) {
    auto only = [](const std::vector<XTestWindow::Event>& all) {
      std::vector<XTestWindow::Event> out;
      for (const auto& e : all) {
        if (e.type != Type::motion) out.push_back(e);
      }
      return out;
    };
    window_->waitFor([&](const auto& all) { return only(all).size() >= count; },
                     std::chrono::duration<double>(testing::kPatience).count());
    return only(window_->events());
  }
};

TEST_F(X11InputTest, TheFarCornerIsInsideAndAReleaseReportsItsButton) {
  injector_->mouse(1, 0, 0.5f, 0.5f);  // press at 1920 + 1170, 540
  injector_->mouse(2, 0, 0.5f, 0.5f);
  sim_->runFor(1);
  injector_->mouse(1, 1, 1.0f, 1.0f);  // right press at the far corner, just inside
  injector_->mouse(2, 1, 1.0f, 1.0f);

  auto b = buttons(4);
  ASSERT_EQ(b.size(), 4u);
  EXPECT_EQ(b[0].x, 1170);
  EXPECT_EQ(b[0].y, 540);
  EXPECT_EQ(b[0].rootX, 3090);
  EXPECT_EQ(b[2].type, Type::press);
  EXPECT_EQ(b[2].button, 3);
  EXPECT_EQ(b[2].x, 2339);  // floor(0.9999 x 2340)
  EXPECT_EQ(b[2].y, 1079);
  EXPECT_EQ(b[3].type, Type::release);
  EXPECT_EQ(b[3].button, 3);
  EXPECT_EQ(b[3].state & kButton3Mask, kButton3Mask) << "the release reports the held button";
}

TEST_F(X11InputTest, ReleaseAllLetsGoOfAHeldButtonAtTheCursor) {
  injector_->mouse(1, 0, 0.25f, 0.25f);
  injector_->releaseAll();
  auto b = buttons(2);
  ASSERT_EQ(b.size(), 2u);
  EXPECT_EQ(b[1].type, Type::release);
  EXPECT_EQ(b[1].button, 1);
  EXPECT_EQ(b[1].x, 585);
  EXPECT_EQ(b[1].y, 270);
  auto at = events_->cursorLocation();
  ASSERT_TRUE(at);
  EXPECT_EQ(*at, (platform::Point{1920 + 585, 270}));
}

TEST_F(X11InputTest, ScrollingBecomesWheelClicksWithTheRemaindersKept) {
  injector_->mouse(0, 0, 0.5f, 0.5f);  // the wheel goes to the window under the cursor
  // 1080 points high: 60/1080 of the height is about 60 pixels, one 50-pixel
  // click with about 10 kept; the second message makes about 70, one more.
  const float step = 60.0f / 1080;
  injector_->scroll(0, step);
  injector_->scroll(0, step);
  injector_->scroll(0, -step * 3);      // -180 + 20 kept: -160, three clicks down
  injector_->scroll(110.0f / 2340, 0);  // two clicks left
  injector_->scroll(-70.0f / 2340, 0);  // about 10 - 70 = -60: one click right
  auto b = buttons(2 * (2 + 3 + 2 + 1));
  std::vector<int> presses;
  for (const auto& e : b) {
    if (e.type == Type::press) presses.push_back(e.button);
  }
  EXPECT_EQ(presses, (std::vector<int>{4, 4, 5, 5, 5, 6, 6, 7}));
  for (const auto& e : b) {
    EXPECT_EQ(e.x, 1170);
    EXPECT_EQ(e.y, 540);
  }
}

TEST_F(X11InputTest, AGiantScrollPostsAtMostFiftyClicksAndIsNotReplayed) {
  events_->postMouse(platform::MouseEventType::mouseMoved, {3000, 500}, platform::MouseButton::left,
                     std::nullopt);
  EXPECT_TRUE(events_->postScroll(std::numeric_limits<int32_t>::max(), 0));
  EXPECT_TRUE(events_->postScroll(0, 0));
  EXPECT_TRUE(events_->postScroll(-49, 0));  // with what is kept (under a click): no click
  EXPECT_TRUE(events_->postScroll(0, -50));  // exactly one click right
  auto b = buttons(2 * (X11Events::kMaxClicksPerScroll + 1));
  // A move after the scrolls: the server handles the fake input in order, so
  // once the window sees the move, anything more the scrolls made is there.
  events_->postMouse(platform::MouseEventType::mouseMoved, {3010, 510}, platform::MouseButton::left,
                     std::nullopt);
  ASSERT_TRUE(window_->waitFor(
      [](const auto& all) {
        for (const auto& e : all) {
          if (e.type == Type::motion && e.rootX == 3010 && e.rootY == 510) return true;
        }
        return false;
      },
      std::chrono::duration<double>(testing::kPatience).count()))
      << "the move after the scrolls";
  b = buttons(0);
  std::vector<int> presses;
  for (const auto& e : b) {
    if (e.type == Type::press) presses.push_back(e.button);
  }
  std::vector<int> expected(X11Events::kMaxClicksPerScroll, 4);
  expected.push_back(7);
  EXPECT_EQ(presses, expected);
}

}  // namespace
}  // namespace tavelo
