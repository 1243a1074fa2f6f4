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

// Read in bands, however many are asked for at a time, the picture is the
// one a whole read gives, the pointer drawn in where a band edge crosses it
// too, and every row is handed on once, in order.
TEST_F(CaptureX11GrabberTest, ReadingInBandsGivesTheWholePicture) {
  XTestWindow inside(xorg_->display(), 400, 200, 640, 480, 0x3070b0);
  ASSERT_TRUE(inside.ok());
  inside.fillRect(0, 0, 640, 100, 0xe0e0d0);
  inside.fillRect(100, 150, 300, 200, 0x802040);
  // The pointer's image straddles rows 96 and 128 of the region.
  xcb_connection_t* c = xcb_connect(xorg_->display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_warp_pointer(c, XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(c)).data->root, 0, 0, 0, 0,
                   400 + 300, 200 + 100);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);

  X11Grabber whole;
  std::string error;
  ASSERT_TRUE(whole.open(xorg_->display(), kRegion, error)) << error;
  ChangedRows all(kRegion.height);
  all.addAll();
  ASSERT_TRUE(whole.grab(all));

  struct Case {
    int bandRows, ahead;
    std::vector<RowSpan> spans;  // empty: every row
  };
  const Case cases[] = {
      {32, 1, {}},                       // one ahead, band edges through the pointer
      {32, 0, {}},                       // all asked at once
      {30, 2, {}},                       // bands that do not divide the height
      {480, 1, {}},                      // a single band
      {64, 1, {{90, 110}, {300, 302}}},  // changed spans, the pointer's rows added
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bands of " << c.bandRows << ", " << c.ahead << " ahead, "
                                      << c.spans.size() << " spans");
    X11Grabber banded;
    ASSERT_TRUE(banded.open(xorg_->display(), kRegion, error)) << error;
    if (!c.spans.empty()) {
      // The rest of the picture from an earlier whole read.
      ChangedRows first(kRegion.height);
      first.addAll();
      ASSERT_TRUE(banded.grab(first));
    }
    ChangedRows rows(kRegion.height);
    if (c.spans.empty()) rows.addAll();
    for (const auto& s : c.spans) rows.add(s.top, s.bottom);
    banded.takeCursor(rows);
    std::vector<RowSpan> handed;
    ASSERT_TRUE(banded.read(
        rows, c.bandRows,
        [&](int top, int bottom) {
          handed.push_back({top, bottom});
        },
        c.ahead));
    ChangedRows seen(kRegion.height);
    int previousBottom = -1;
    for (const auto& band : handed) {
      EXPECT_LE(band.bottom - band.top, c.bandRows);
      EXPECT_EQ(band.top % 2, 0) << "a band edge splits no chroma pair";
      EXPECT_GE(band.top, previousBottom) << "in order, each row once";
      previousBottom = band.bottom;
      seen.add(band.top, band.bottom);
    }
    EXPECT_EQ(seen.spans(), rows.spans()) << "every row read is handed on";
    EXPECT_EQ(std::memcmp(banded.pixels(), whole.pixels(),
                          static_cast<size_t>(kRegion.height) * banded.stride()),
              0);
  }
}

}  // namespace
}  // namespace tavelo::platform::linux
