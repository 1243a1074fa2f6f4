#pragma once
// A tiny X client for tests: one override-redirect window at a given rectangle
// of the root window (so no window manager moves it), filled with a colour,
// that records the pointer events it receives. The constructor waits (bounded)
// until the window is mapped and exposed. Reading events happens only inside
// waitFor()/drain(), on the caller's thread; nothing runs in the background.
// Not thread-safe: one thread per window.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace tavelo::testing {

class XTestWindow {
 public:
  struct Event {
    enum class Type { press, release, motion };
    Type type;
    int button;  // 1 left, 2 middle, 3 right, 4..7 wheel; 0 for motion
    int x, y;    // in the window
    int rootX, rootY;
    uint16_t state;  // modifier and button mask at the time (Button1Mask = 0x100, ...)
  };

  // `rgb` is 0xRRGGBB (the server's TrueColor visual at depth 24).
  XTestWindow(const std::string& display, int x, int y, int width, int height, uint32_t rgb);
  ~XTestWindow();
  XTestWindow(const XTestWindow&) = delete;
  XTestWindow& operator=(const XTestWindow&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  uint32_t window() const { return window_; }

  // Paints the whole window, or a rectangle of it, and waits until the server
  // has done it (a round trip), so a capture after the call sees the colour.
  void fill(uint32_t rgb);
  void fillRect(int x, int y, int width, int height, uint32_t rgb);
  struct Rect {
    int x, y, width, height;
  };
  // Many rectangles in one colour (the glyphs of a page of text), then one
  // round trip.
  void fillRects(const std::vector<Rect>& rects, uint32_t rgb);

  // Reads events until `done(events())` is true or `timeoutSeconds` pass;
  // returns the last value of `done`.
  bool waitFor(const std::function<bool(const std::vector<Event>&)>& done, double timeoutSeconds);
  // Waits until at least `count` events have been recorded.
  bool waitForCount(size_t count, double timeoutSeconds);
  // Reads whatever has arrived, without waiting.
  void drain();

  const std::vector<Event>& events() const { return events_; }
  void clear() { events_.clear(); }

 private:
  void handle(void* event);
  bool waitExposed(double timeoutSeconds);

  xcb_connection_t* connection_ = nullptr;
  uint32_t window_ = 0;
  uint32_t gc_ = 0;
  bool ok_ = false;
  bool exposed_ = false;
  std::string error_;
  std::vector<Event> events_;
};

}  // namespace tavelo::testing
