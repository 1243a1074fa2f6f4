#pragma once
// What a person sees of the program's windows on a test X server, and a
// mouse to click with: top-level windows by title, their place on the screen
// and pixels, a close request like a window manager's close button, and
// clicks through XTEST. One thread.

#include <xcb/xcb.h>

#include <optional>
#include <string>
#include <utility>

namespace tavelo::testing {

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
};

class XWindows {
 public:
  explicit XWindows(const std::string& display);
  ~XWindows();
  XWindows(const XWindows&) = delete;
  XWindows& operator=(const XWindows&) = delete;
  bool ok() const;

  // The viewable top-level window titled `title`, or 0.
  xcb_window_t viewable(const std::string& title);
  // The window's place in root coordinates.
  std::optional<WindowRect> rect(xcb_window_t window);
  // The first point (root coordinates), scanning rows from the top, whose
  // colour is within `tolerance` (sum of channel differences) of `rgb`.
  std::optional<std::pair<int, int>> findColour(xcb_window_t window, uint32_t rgb, int tolerance);
  // Asks the window to close, as a window manager's close button does.
  void requestClose(xcb_window_t window);
  // Moves the pointer to (x, y) of the root window and clicks button 1.
  void click(int x, int y);
  // Whether an XEmbed tray owns the screen's tray selection.
  bool hasTray();

 private:
  xcb_atom_t atom(const char* name);
  std::string name(xcb_window_t w);
  xcb_connection_t* c_;
  xcb_window_t root_ = 0;
};

}  // namespace tavelo::testing
