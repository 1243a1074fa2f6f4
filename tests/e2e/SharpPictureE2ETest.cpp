// The picture a phone gets of a still screen, end to end on the real tavelo
// and the stand-in: a page of small text on the monitor, a phone connecting
// to it, and the decoded pictures compared with what was drawn. Nothing on
// the screen changes, so whatever makes the picture sharp after the first
// one must come from Tavelo itself.
#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "E2EFixture.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

// Text-like glyphs, black on white: cells of 7 x 14 pixels, each glyph a few
// strokes one or two pixels wide, with gaps between words. Deterministic.
std::vector<XTestWindow::Rect> smallText(int width, int height, uint32_t seed) {
  std::vector<XTestWindow::Rect> rects;
  uint32_t state = seed;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return state >> 8;
  };
  for (int line = 6; line + 12 < height; line += 16) {
    for (int x = 6; x + 7 < width - 6; x += 7) {
      if (next() % 6 == 0) continue;  // a space
      int strokes = 2 + static_cast<int>(next() % 3);
      for (int s = 0; s < strokes; ++s) {
        if (next() % 2) {
          rects.push_back({x + static_cast<int>(next() % 5), line + static_cast<int>(next() % 3),
                           1 + static_cast<int>(next() % 2), 6 + static_cast<int>(next() % 4)});
        } else {
          rects.push_back(
              {x, line + static_cast<int>(next() % 10), 2 + static_cast<int>(next() % 4), 1});
        }
      }
    }
  }
  return rects;
}

// The luma capture makes of white and black (BT.709, video range).
std::vector<uint8_t> expectedLuma(int width, int height,
                                  const std::vector<XTestWindow::Rect>& glyphs) {
  std::vector<uint8_t> y(static_cast<size_t>(width) * height, 235);
  for (const auto& r : glyphs) {
    for (int row = std::max(r.y, 0); row < std::min(r.y + r.height, height); ++row) {
      for (int col = std::max(r.x, 0); col < std::min(r.x + r.width, width); ++col) {
        y[static_cast<size_t>(row) * width + col] = 16;
      }
    }
  }
  return y;
}

double psnr(const phone::Picture& p, const std::vector<uint8_t>& expected) {
  double squares = 0;
  for (size_t i = 0; i < expected.size(); ++i) {
    double d = static_cast<double>(p.y[i]) - expected[i];
    squares += d * d;
  }
  double mse = squares / static_cast<double>(expected.size());
  return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Puts the pointer on the first screen, away from the monitor: capture draws
// it into the picture, and the comparison is with the page alone.
void pointerAway(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c) == 0) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, 10, 10);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  xcb_disconnect(c);
}

struct Seen {
  int index;
  double psnr;
  double secondsAfterFirst;
};

// The pictures the phone decodes of one page: each one's PSNR-Y against the
// page, counted from the first one captured after the page was complete.
class PageWatch {
 public:
  PageWatch(int width, int height) : width_(width), height_(height) {}

  // A new page, complete on the screen at `drawnAtNanos` (steady clock, which
  // is also the clock of the stamps).
  void page(std::vector<uint8_t> expected, uint64_t drawnAtNanos) {
    std::lock_guard lock(mutex_);
    expected_ = std::move(expected);
    drawnAt_ = drawnAtNanos;
    seen_.clear();
  }
  void picture(const phone::Picture& p, uint64_t decodedAt) {
    std::lock_guard lock(mutex_);
    if (p.width != width_ || p.height != height_) {
      otherSize_ = std::to_string(p.width) + "x" + std::to_string(p.height);
      return;
    }
    if (expected_.empty() || p.captureTS < drawnAt_ || seen_.size() >= 40) return;
    if (seen_.empty()) firstAt_ = decodedAt;
    seen_.push_back({static_cast<int>(seen_.size()), psnr(p, expected_),
                     static_cast<double>(decodedAt - firstAt_) / 1e9});
  }
  bool sharp() const {
    std::lock_guard lock(mutex_);
    return !seen_.empty() && seen_.back().psnr >= 40;
  }
  // Prints what was seen and checks it became sharp within a few pictures.
  void check(const char* what) const {
    std::lock_guard lock(mutex_);
    SCOPED_TRACE(what);
    ASSERT_FALSE(seen_.empty()) << "no picture of the page at " << width_ << "x" << height_
                                << " (seen: " << otherSize_ << ")";
    const Seen* sharp = nullptr;
    for (const Seen& s : seen_) {
      std::printf("%s: picture %d, PSNR-Y %.1f dB, %.0f ms after the first\n", what, s.index,
                  s.psnr, s.secondsAfterFirst * 1000);
      if (!sharp && s.psnr >= 40) sharp = &s;
    }
    ASSERT_TRUE(sharp) << "never 40 dB; the last was " << seen_.back().psnr;
    // Counted from the first picture that shows the page at all (a phone
    // that connects may first be sent the monitor's picture from before
    // it): that one and a few refinements, a frame period apart, within
    // 200 ms on a machine that encodes a frame in a few milliseconds. The
    // count is what a loaded machine cannot change.
    const Seen* page = &seen_.front();
    for (const Seen& s : seen_) {
      if (s.psnr >= 10) {
        page = &s;
        break;
      }
    }
    EXPECT_LE(sharp->index - page->index, 4) << "pictures of the page before it was sharp";
  }

 private:
  const int width_, height_;
  mutable std::mutex mutex_;
  std::vector<uint8_t> expected_;
  uint64_t drawnAt_ = 0;
  uint64_t firstAt_ = 0;
  std::vector<Seen> seen_;
  std::string otherSize_;
};

uint64_t steadyNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

TEST_F(TaveloE2E, AStillPageOfSmallTextIsSharpWithinAFewFramesOfConnectingAndOfChanging) {
  // The wide preset gives the monitor the phone's own size: the picture is
  // the screen pixel for pixel, with nothing scaled.
  app_ = std::make_unique<TaveloApp>(TaveloApp::Options{xorg().display(), {}, {}, "luas", {}});
  ASSERT_EQ(app_->start(), "");
  ASSERT_TRUE(app_->waitListening(true, 20)) << app_->tail();
  // A first phone makes the monitor; the page is put on it; the phone that
  // connects next (within the grace period, to the same monitor) is the one
  // that sees a still page from its first picture on.
  auto first = connectPhone(2340, 1080);
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(waitDecoded(*first, 1));
  pointerAway(xorg().display());
  XTestWindow page(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                   0xffffff);
  ASSERT_TRUE(page.ok()) << page.error();
  auto glyphs = smallText(monitor->width, monitor->height, 12345);
  page.fillRects(glyphs, 0x000000);
  PageWatch watch(monitor->width, monitor->height);
  watch.page(expectedLuma(monitor->width, monitor->height, glyphs), 0);
  first->close();

  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  phone::PhoneClient second(o);
  second.onPicture = [&](const phone::Picture& p, uint64_t decodedAt) {
    watch.picture(p, decodedAt);
  };
  ASSERT_EQ(second.connect(), "");
  // Bounded waits (generous deadlines for a loaded machine; nothing on the
  // screen changes meanwhile).
  second.waitFor([&](const phone::PhoneStatus&) { return watch.sharp(); }, 30);
  watch.check("connecting");

  // Another page in place of the first: a change of the whole screen, coded
  // within a change's share of the rate, then refined while it stands still.
  auto other = smallText(monitor->width, monitor->height, 777);
  page.fillRect(0, 0, monitor->width, monitor->height, 0xffffff);
  page.fillRects(other, 0x000000);
  watch.page(expectedLuma(monitor->width, monitor->height, other), steadyNanos());
  second.waitFor([&](const phone::PhoneStatus&) { return watch.sharp(); }, 30);
  second.close();
  watch.check("changing");
  EXPECT_EQ(second.status().decodeFailures, 0);
}

}  // namespace
}  // namespace tavelo::testing
