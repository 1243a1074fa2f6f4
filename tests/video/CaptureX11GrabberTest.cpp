// The X11 grabber on a real X server: damage drawn elsewhere on the screen
// names no rows, damage inside names its rows, and reading only the changed
// rows gives the picture that reading everything gives.
#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/linux/CaptureX11Grabber.h"
#include "support/HeadlessXorg.h"
#include "support/XTestWindow.h"

namespace tavelo::platform::linux {
namespace {

using tavelo::testing::HeadlessXorg;
using tavelo::testing::XTestWindow;

class CaptureX11GrabberTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xorg_ = std::make_unique<HeadlessXorg>(); }
  static void TearDownTestSuite() { xorg_.reset(); }
  void SetUp() override { TAVELO_REQUIRE_XORG(*xorg_); }

  // Events until one arrives or `seconds` pass; true when one reported anything.
  static bool events(X11Grabber& grabber, double seconds = 5) {
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end) {
      if (grabber.drainEvents()) return true;
      pollfd p{grabber.fileDescriptor(), POLLIN, 0};
      poll(&p, 1, 50);
    }
    return grabber.drainEvents();
  }

  static std::unique_ptr<HeadlessXorg> xorg_;
};
std::unique_ptr<HeadlessXorg> CaptureX11GrabberTest::xorg_;

// The region: (400, 200), 640x480 of the 1920x1080 screen.
const CaptureDisplay kRegion{1, 400, 200, 640, 480};

TEST_F(CaptureX11GrabberTest, DamageIsClippedToTheRegion) {
  XTestWindow outside(xorg_->display(), 0, 0, 300, 1080, 0x204060);
  XTestWindow inside(xorg_->display(), 400, 200, 640, 480, 0x604020);
  ASSERT_TRUE(outside.ok() && inside.ok());
  X11Grabber grabber;
  std::string error;
  ASSERT_TRUE(grabber.open(xorg_->display(), kRegion, error)) << error;
  ChangedRows rows(kRegion.height);
  events(grabber, 0.3);
  grabber.takeDamage(rows);  // whatever mapping the windows left
  rows.clear();

  outside.fillRect(0, 300, 300, 50, 0x406080);
  ASSERT_TRUE(events(grabber)) << "drawing elsewhere still reports that something was drawn";
  EXPECT_FALSE(grabber.takeDamage(rows));
  EXPECT_TRUE(rows.empty()) << "but names no row of the region";

  inside.fillRect(100, 51, 200, 20, 0x806040);  // rows 51 to 70 of the region
  outside.fillRect(0, 600, 300, 50, 0x406080);
  ASSERT_TRUE(events(grabber));
  EXPECT_TRUE(grabber.takeDamage(rows));
  EXPECT_EQ(rows.spans(), (std::vector<RowSpan>{{50, 72}}));

  rows.clear();
  EXPECT_FALSE(grabber.takeDamage(rows)) << "taken once";
  inside.fillRect(0, 400, 10, 10, 0x101010);
  ASSERT_TRUE(events(grabber)) << "taking the damage re-arms its event";
  EXPECT_TRUE(grabber.takeDamage(rows));
  EXPECT_EQ(rows.spans(), (std::vector<RowSpan>{{400, 410}}));
}

TEST_F(CaptureX11GrabberTest, ReadingTheChangedRowsGivesTheWholePicture) {
  XTestWindow inside(xorg_->display(), 400, 200, 640, 480, 0x3070b0);
  ASSERT_TRUE(inside.ok());
  X11Grabber partial, whole;
  std::string error;
  ASSERT_TRUE(partial.open(xorg_->display(), kRegion, error)) << error;
  ASSERT_TRUE(whole.open(xorg_->display(), kRegion, error)) << error;
  ChangedRows rows(kRegion.height);
  rows.addAll();
  ASSERT_TRUE(partial.grab(rows));

  const uint32_t colours[] = {0xc02020, 0x20c020, 0x2020c0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    events(partial, 0.1);
    partial.takeDamage(rows);
    rows.clear();
    inside.fillRect(50 + 100 * i, 30 + 140 * i, 120, 33, colours[i]);
    ASSERT_TRUE(events(partial));
    ASSERT_TRUE(partial.takeDamage(rows));
    ASSERT_TRUE(partial.grab(rows));
    EXPECT_LT(rows.rowCount(), kRegion.height) << "only the changed rows were read";
    ChangedRows all(kRegion.height);
    all.addAll();
    ASSERT_TRUE(whole.grab(all));
    EXPECT_EQ(std::memcmp(partial.pixels(), whole.pixels(),
                          static_cast<size_t>(kRegion.height) * partial.stride()),
              0);
  }
}

}  // namespace
}  // namespace tavelo::platform::linux
