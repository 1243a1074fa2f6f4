#pragma once
// A Wayland window of the benchmark's own (xdg-shell, shared-memory
// buffers), the painting client on sway: sway places it on the focused
// output's workspace, where, alone and without borders, it covers the whole
// output. Each paint draws into a free buffer, attaches it with the changed
// rectangle as damage, commits, and returns after a round trip: sway has
// taken the commit (as an X client's paint returns once the server has drawn
// it), so from then on a capture can see it.
//
// Three buffers take turns (the compositor may hold one or two); a buffer
// taken again is brought up to date by replaying what was painted since it
// was last used. One thread: the owner's.

#include <cstdint>
#include <string>
#include <vector>

#include "Canvas.h"

struct wl_display;
struct wl_registry;
struct wl_compositor;
struct wl_shm;
struct wl_surface;
struct wl_buffer;
struct xdg_wm_base;
struct xdg_surface;
struct xdg_toplevel;

namespace tavelo::bench {

class WaylandCanvas : public Canvas {
 public:
  // Connects to the compositor's socket (an absolute path), opens the window
  // filled with `rgb` and waits, up to `timeoutSeconds`, for the compositor
  // to size and show it.
  WaylandCanvas(const std::string& socketPath, uint32_t rgb, double timeoutSeconds = 30);
  ~WaylandCanvas() override;
  WaylandCanvas(const WaylandCanvas&) = delete;
  WaylandCanvas& operator=(const WaylandCanvas&) = delete;

  bool ok() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  // The size the compositor gave the window, in pixels (scale 1).
  int width() const { return width_; }
  int height() const { return height_; }

  void fill(uint32_t rgb) override { paint({{0, 0, width_, height_, rgb}}); }
  void fillRect(int x, int y, int width, int height, uint32_t rgb) override {
    paint({{x, y, width, height, rgb}});
  }
  void fillRects(const std::vector<ColouredRect>& rects) override { paint(rects); }

  // For the protocol's listeners (C callbacks).
  struct Buffer {
    wl_buffer* buffer = nullptr;
    uint32_t* pixels = nullptr;
    bool busy = false;
    size_t painted = 0;  // how many of the paints it shows
  };
  struct Listeners;

 private:
  using Paint = std::vector<ColouredRect>;
  void paint(Paint rects);
  void draw(uint32_t* pixels, const Paint& rects) const;
  bool covers(const Paint& rects) const;
  bool makeBuffers();
  void dropBuffers();
  // Dispatches events until `done` or the deadline; false on a deadline or
  // a lost connection (then error_ says which).
  template <typename Done>
  bool dispatchUntil(Done done, double seconds, const char* what);

  std::string error_;
  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_compositor* compositor_ = nullptr;
  wl_shm* shm_ = nullptr;
  xdg_wm_base* wmBase_ = nullptr;
  wl_surface* surface_ = nullptr;
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  bool configured_ = false;
  bool closed_ = false;
  int width_ = 0, height_ = 0;
  int pendingWidth_ = 0, pendingHeight_ = 0;
  int sizeWidth_ = 0, sizeHeight_ = 0;  // the compositor's first real size
  void* memory_ = nullptr;
  size_t memorySize_ = 0;
  Buffer buffers_[3];
  // Every paint since the last full fill (which stands first), and how many
  // paints came before that fill.
  std::vector<Paint> paints_;
  size_t paintsBefore_ = 0;
};

}  // namespace tavelo::bench
