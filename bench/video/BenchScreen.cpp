/*
 * Starts a private X server, switches on a large virtual monitor and paints a still desktop there,
 * then keeps one window moving from a second thread. The constructor's steps each need the ones
 * before; when one fails, it leaves a message in error_, ok_ stays false and the rest is not run.
 * The still picture and the thread share one connection, used by one after the other.
 */
#include "BenchScreen.h"

#include <chrono>
#include <cstdlib>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/linux/DisplaysX11.h"

namespace tavelo::bench {
namespace {

constexpr int kWidth = 3120;
constexpr int kHeight = 1440;

// The values must follow the order of the mask's bits, foreground first. Nothing frees the context
// before the connection closes, so the paint loop makes its contexts once, ahead of its frames.
uint32_t gc(xcb_connection_t* c, xcb_window_t root, uint32_t rgb) {
  uint32_t id = xcb_generate_id(c);
  uint32_t values[] = {rgb, 0};
  xcb_create_gc(c, id, root, XCB_GC_FOREGROUND | XCB_GC_GRAPHICS_EXPOSURES, values);
  return id;
}

void rect(xcb_connection_t* c, xcb_window_t root, uint32_t g, int x, int y, int w, int h) {
  xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(w),
                    static_cast<uint16_t>(h)};
  xcb_poly_fill_rectangle(c, root, g, 1, &r);
}

// Lines of small dark rectangles on a light area, like text.
void text(xcb_connection_t* c, xcb_window_t root, uint32_t paper, uint32_t ink, int x, int y, int w,
          int h, uint32_t seed) {
  rect(c, root, paper, x, y, w, h);
  std::vector<xcb_rectangle_t> glyphs;
  // The same seed gives the same text, so a new seed is what changes the pixels.
  uint32_t s = seed * 2654435761u + 7;
  for (int line = y + 10; line + 14 < y + h; line += 20) {
    for (int gx = x + 10; gx + 8 < x + w - 10; gx += 9) {
      s = s * 1664525u + 1013904223u;
      // The top four bits are 0 to 15, so about 3 places in 16 stay empty, like spaces.
      if ((s >> 28) < 3) continue;
      int gh = 6 + static_cast<int>((s >> 20) & 7);
      glyphs.push_back({static_cast<int16_t>(gx), static_cast<int16_t>(line + 14 - gh), 6,
                        static_cast<uint16_t>(gh)});
    }
  }
  // One request carries the whole text. The largest area, 1500x1000, has at most 49 lines of 164
  // places: 8036 rectangles of 8 bytes, about 64 KB, under the core protocol's limit of 262140
  // bytes.
  xcb_poly_fill_rectangle(c, root, ink, static_cast<uint32_t>(glyphs.size()), glyphs.data());
}

}  // namespace

BenchScreen& BenchScreen::shared() {
  static BenchScreen screen;
  return screen;
}

BenchScreen::BenchScreen() {
  xorg_ = std::make_unique<testing::HeadlessXorg>();
  if (!xorg_->ok()) {
    error_ = "no headless Xorg: " + xorg_->error() + testing::HeadlessXorg::skipReason();
    return;
  }
  displays_ = std::make_shared<platform::linux::X11Displays>(xorg_->display());
  platform::VirtualDisplayDescriptor descriptor;
  descriptor.queue = SimScheduler::create()->makeQueue("unused");
  descriptor.name = "bench";
  descriptor.maxPixelsWide = kWidth;
  descriptor.maxPixelsHigh = kHeight;
  descriptor.widthMillimeters = 600;
  descriptor.heightMillimeters = 280;
  virtualDisplay_ = displays_->createVirtualDisplay(descriptor);
  platform::VirtualDisplaySettings settings;
  settings.modes = {{kWidth, kHeight, 60}};
  if (!virtualDisplay_ || !virtualDisplay_->applySettings(settings)) {
    error_ = "cannot switch on a 3120x1440 monitor";
    return;
  }
  platform::Rect r = displays_->bounds(virtualDisplay_->displayID());
  monitor_ = {virtualDisplay_->displayID(), static_cast<int>(r.x), static_cast<int>(r.y), kWidth,
              kHeight};
  connection_ = xcb_connect(xorg_->display().c_str(), nullptr);
  // xcb_connect never returns null, so failure shows only here; a failed connection must still be
  // disconnected, which the destructor does.
  if (xcb_connection_has_error(connection_)) {
    error_ = "cannot connect to the benchmark's X server";
    return;
  }
  paintDesktop();
  painter_ = std::thread([this] { paintLoop(); });
  ok_ = true;
}

// The thread draws through the connection, so it is joined before the disconnect. It isn't
// joinable if the constructor gave up early.
BenchScreen::~BenchScreen() {
  stop_ = true;
  if (painter_.joinable()) painter_.join();
  if (connection_) xcb_disconnect(connection_);
}

void BenchScreen::paintDesktop() {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  int x = monitor_.x, y = monitor_.y;
  rect(connection_, root, gc(connection_, root, 0x2f6f8f), x, y, kWidth, kHeight);  // wallpaper
  rect(connection_, root, gc(connection_, root, 0x202020), x, y, kWidth, 30);       // panel
  uint32_t title = gc(connection_, root, 0x3a4a5a), paper = gc(connection_, root, 0xf4f4f0),
           ink = gc(connection_, root, 0x202428);
  rect(connection_, root, title, x + 120, y + 120, 1500, 30);
  text(connection_, root, paper, ink, x + 120, y + 150, 1500, 1000, 1);
  rect(connection_, root, title, x + 1800, y + 200, 1100, 30);
  text(connection_, root, paper, ink, x + 1800, y + 230, 1100, 1100, 2);
  // Waiting for a reply flushes the requests and returns once the server has handled them all.
  free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void BenchScreen::paintLoop() {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
  uint32_t wallpaper = gc(connection_, root, 0x2f6f8f), title = gc(connection_, root, 0x6a3a2a),
           paper = gc(connection_, root, 0xfafae0), ink = gc(connection_, root, 0x301010);
  int frame = 0, lastX = -1, lastY = -1;
  const int w = 700, h = 420;
  while (!stop_) {
    // The offset runs from 200 to 2219, so the right edge stays within 2919 of 3120; downwards,
    // 300 to 919 plus 420 ends by 1339 of 1440.
    int px = monitor_.x + 200 + (frame * 9) % (kWidth - w - 400);
    int py = monitor_.y + 300 + (frame * 4) % (kHeight - h - 400);
    if (lastX >= 0) rect(connection_, root, wallpaper, lastX, lastY, w, h);
    rect(connection_, root, title, px, py, w, 28);
    // Seeds 3 to 7 take turns, so the text differs from the previous frame's.
    text(connection_, root, paper, ink, px, py + 28, w, h - 28, 3 + frame % 5);
    // One round trip per frame keeps requests from piling up when the server is slow.
    free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
    lastX = px;
    lastY = py;
    ++frame;
    std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

}  // namespace tavelo::bench
