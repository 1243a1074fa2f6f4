#pragma once
// Drives another program's window the way a person would, for end-to-end
// tests: finds a top-level window by its title (also inside a window
// manager's frame), finds a coloured control in what the window shows, and
// clicks there through XTEST. The window's own pixels are read, not the
// root window's: Xwayland has no picture of its root. One thread.

#include <cstdint>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tavelo::testing {

struct XRect {
  int x = 0, y = 0, width = 0, height = 0;
  // The window the rectangle is of; none for a bare area of the root.
  uint32_t window = 0;
};

class XDriver {
 public:
  explicit XDriver(const std::string& display);
  ~XDriver();
  XDriver(const XDriver&) = delete;
  XDriver& operator=(const XDriver&) = delete;

  bool ok() const { return connection_ != nullptr; }

  // The largest mapped top-level window whose title contains `title`, in
  // root coordinates: a child of the root, or the client inside the frame a
  // window manager put around it.
  std::optional<XRect> findWindow(const std::string& title);
  // The centre of the largest patch of pixels within `tolerance` of 0xRRGGBB
  // inside `area` (the whole of area.window, or that rectangle of the root
  // window), in root coordinates; empty when there is none of at least
  // `minPixels` pixels.
  std::optional<std::pair<int, int>> findColour(const XRect& area, uint32_t rgb, int tolerance,
                                                int minPixels = 200);
  // Waits (bounded) until the window titled `title` shows a patch of `rgb`
  // and neither the window's rectangle nor the patch's centre moves over
  // three looks in a row; that centre, or empty on timeout. A control is
  // clicked where it is now: the window changes height with its texts, and
  // under load it does so well after the state change that caused it.
  std::optional<std::pair<int, int>> settledColour(const std::string& title, uint32_t rgb,
                                                   int tolerance, double timeoutSeconds);
  // Moves the pointer to (x, y) of the root window and clicks `button`.
  bool click(int x, int y, int button = 1);

  // What a window manager's close button sends: WM_DELETE_WINDOW.
  bool closeWindow(uint32_t window);
  // What a dash or task list does on a click: _NET_ACTIVE_WINDOW from a pager.
  bool activate(uint32_t window);
  // The ICCCM state the window manager gives the window: 1 normal, 3 iconic
  // (minimised), 0 withdrawn; -1 when the window has none.
  int wmState(uint32_t window);
  // Whether the window manager lists it among its clients (_NET_CLIENT_LIST),
  // as a dash or task list shows them.
  bool listedClient(uint32_t window);

 private:
  uint32_t atom(const char* name);
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
};

}  // namespace tavelo::testing
