#pragma once
// What the measurements paint on: a window of the desktop under test that
// fills itself, or a rectangle of itself, with a colour, and returns once
// the display server has taken the change (from then on a capture can see
// it). An X window on X11 and GNOME (through Xwayland), a Wayland window of
// the benchmark's own on sway. One thread: the owner's.
//
// The change's t0: on X the return of the paint call (the server has drawn
// it, a round trip). A Wayland window says when its commit left for the
// compositor (onCommitted, called inside the paint call): sway may render,
// and a screencopy client see, the change before the round trip that
// follows is answered, since it answers all its clients at once after its
// loop's turn.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/XTestWindow.h"

namespace tavelo::bench {

struct ColouredRect {
  int x, y, width, height;
  uint32_t rgb;
};

class Canvas {
 public:
  virtual ~Canvas() = default;
  virtual void fill(uint32_t rgb) = 0;
  virtual void fillRect(int x, int y, int width, int height, uint32_t rgb) = 0;
  // One picture of several rectangles. On X each is its own request, as an
  // X client draws; a Wayland client shows them in one commit.
  virtual void fillRects(const std::vector<ColouredRect>& rects) {
    for (const auto& r : rects) fillRect(r.x, r.y, r.width, r.height, r.rgb);
  }
  // Steady-clock ns at which a paint's commit was sent; never called on X.
  std::function<void(uint64_t)> onCommitted;
};

// An X window (XTestWindow) of the display's: its calls return after a
// round trip to the server, which has drawn the change by then.
class XCanvas : public Canvas {
 public:
  XCanvas(const std::string& display, int x, int y, int width, int height, uint32_t rgb)
      : window_(display, x, y, width, height, rgb) {}
  bool ok() const { return window_.ok(); }
  const std::string& error() const { return window_.error(); }
  testing::XTestWindow& window() { return window_; }
  void fill(uint32_t rgb) override { window_.fill(rgb); }
  void fillRect(int x, int y, int width, int height, uint32_t rgb) override {
    window_.fillRect(x, y, width, height, rgb);
  }

 private:
  testing::XTestWindow window_;
};

}  // namespace tavelo::bench
