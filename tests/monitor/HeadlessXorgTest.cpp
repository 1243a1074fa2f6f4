// The test server itself: what the monitor, capture and end-to-end tests rely
// on (sixteen dummy outputs, a second monitor from a new mode, pointer events
// reaching a test window) holds on the server that HeadlessXorg starts.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>
#include <memory>

#include "support/HeadlessXorg.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

// One server is started for the suite and shared by its tests, so a test has to undo what it
// changes on it.
class HeadlessXorgTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }
  void SetUp() override { TAVELO_REQUIRE_XORG(*xorg_); }
  static std::unique_ptr<HeadlessXorg> xorg_;
};
std::unique_ptr<HeadlessXorg> HeadlessXorgTest::xorg_;

TEST_F(HeadlessXorgTest, OffersSixteenDummyOutputsAndGrowsWithASecondMonitor) {
  std::string state = xorg_->output({"xrandr", "--query"});
  for (int i = 0; i < 16; ++i) {
    SCOPED_TRACE(i);
    // The trailing space keeps DUMMY1 from being found in DUMMY10 to DUMMY15.
    EXPECT_NE(state.find("DUMMY" + std::to_string(i) + " "), std::string::npos) << state;
  }
  EXPECT_NE(state.find("current 1920 x 1080"), std::string::npos) << state;

  // A 50 MHz clock over 1160 x 520 total pixels gives about 82.9 Hz; the visible part is 1000 x
  // 500.
  ASSERT_EQ(xorg_->run({"xrandr", "--newmode", "t1", "50", "1000", "1048", "1080", "1160", "500",
                        "503", "513", "520", "-hsync", "+vsync"}),
            0);
  // The server must know a mode before an output can list it, and the output must list it before
  // switching to it.
  ASSERT_EQ(xorg_->run({"xrandr", "--addmode", "DUMMY1", "t1"}), 0);
  ASSERT_EQ(xorg_->run({"xrandr", "--output", "DUMMY1", "--mode", "t1", "--right-of", "DUMMY0"}),
            0);
  std::string monitors = xorg_->output({"xrandr", "--listmonitors"});
  EXPECT_NE(monitors.find("Monitors: 2"), std::string::npos) << monitors;
  EXPECT_NE(monitors.find("1000/"), std::string::npos) << monitors;
  // Side by side the widths add up, 1920 + 1000 = 2920, while the height stays that of the taller
  // monitor, 1080.
  EXPECT_NE(xorg_->output({"xrandr", "--query"}).find("current 2920 x 1080"), std::string::npos);

  // Undone in reverse order: a mode still in use by an output cannot be removed.
  ASSERT_EQ(xorg_->run({"xrandr", "--output", "DUMMY1", "--off"}), 0);
  EXPECT_NE(xorg_->output({"xrandr", "--listmonitors"}).find("Monitors: 1"), std::string::npos);
  EXPECT_EQ(xorg_->run({"xrandr", "--delmode", "DUMMY1", "t1"}), 0);
  EXPECT_EQ(xorg_->run({"xrandr", "--rmmode", "t1"}), 0);
}

TEST_F(HeadlessXorgTest, WindowRecordsPointerEventsFromXTest) {
  // The window's corner is at 100,200, so the pointer position 150,250 used below falls inside it.
  XTestWindow window(xorg_->display(), 100, 200, 300, 200, 0x3366cc);
  ASSERT_TRUE(window.ok()) << window.error();
  xcb_connection_t* c = xcb_connect(xorg_->display().c_str(), nullptr);
  ASSERT_EQ(xcb_connection_has_error(c), 0);
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  // Detail 0 makes the motion absolute. Button events ignore their coordinates, so the zeros below
  // do not move the pointer and the clicks land where this motion left it.
  xcb_test_fake_input(c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, 150, 250, 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 3, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 3, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_PRESS, 5, XCB_CURRENT_TIME, root, 0, 0, 0);
  xcb_test_fake_input(c, XCB_BUTTON_RELEASE, 5, XCB_CURRENT_TIME, root, 0, 0, 0);
  // xcb buffers requests; without the flush the wait below could run out with nothing sent.
  xcb_flush(c);
  // Button 5's release is sent last, so once it is recorded the earlier events are too.
  bool got = window.waitFor(
      [](const auto& events) {
        return !events.empty() && events.back().type == XTestWindow::Event::Type::release &&
               events.back().button == 5;
      },
      5.0);
  // Closed before the assertion, which would otherwise leave the connection open on failure.
  xcb_disconnect(c);
  ASSERT_TRUE(got);
  std::vector<XTestWindow::Event> presses;
  for (const auto& e : window.events()) {
    // With motion left out, press and release alternate: 0 and 1 are button 3, 2 and 3 are button
    // 5.
    if (e.type != XTestWindow::Event::Type::motion) presses.push_back(e);
  }
  ASSERT_EQ(presses.size(), 4u);
  EXPECT_EQ(presses[0].button, 3);
  // Relative to the window: 150 - 100 and 250 - 200; rootX keeps the screen position.
  EXPECT_EQ(presses[0].x, 50);
  EXPECT_EQ(presses[0].y, 50);
  EXPECT_EQ(presses[0].rootX, 150);
  EXPECT_EQ(presses[2].button, 5);
}

}  // namespace
}  // namespace tavelo::testing
