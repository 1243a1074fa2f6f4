/*
 * Shows one plain window on an X display, paints it on request and records the button and motion
 * events it gets. The constructor connects, creates and maps the window, then waits for its first
 * expose event; painting does nothing unless that succeeded. Both waits share one pattern: drain
 * what has arrived, test the condition, then poll the socket for the time left. Recorded events
 * pile up until the caller clears them.
 */
#include "support/XTestWindow.h"

#include "support/Patience.h"

#include <poll.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>

namespace tavelo::testing {
namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// The cast turns fractional seconds into the clock's whole ticks, so 0.25 gives a quarter of a
// second.
SteadyTime deadlineAfter(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

// Never negative, since poll() takes a negative timeout as "wait for ever". Part milliseconds are
// cut off, so 0.9 ms left gives 0, which the callers treat as expired.
int millisLeft(SteadyTime deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

}  // namespace

XTestWindow::XTestWindow(const std::string& display, int x, int y, int width, int height,
                         uint32_t rgb) {
  int screenNumber = 0;
  connection_ = xcb_connect(display.c_str(), &screenNumber);
  // xcb_connect() returns an object even on failure, so the error state is what tells. The
  // destructor still has to release that object.
  if (xcb_connection_has_error(connection_) != 0) {
    error_ = "cannot connect to X display " + display;
    return;
  }
  // A display such as ":0.1" gives screen number 1, so the iterator steps once past the first
  // screen.
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(connection_));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;

  window_ = xcb_generate_id(connection_);
  uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK;
  // The values must follow the order of the mask's bits, lowest first: background pixel,
  // override-redirect, event mask.
  uint32_t values[] = {rgb, 1,
                       XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY |
                           XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE |
                           XCB_EVENT_MASK_POINTER_MOTION};
  xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root,
                    static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, mask, values);
  gc_ = xcb_generate_id(connection_);
  uint32_t gcValues[] = {rgb};
  xcb_create_gc(connection_, gc_, window_, XCB_GC_FOREGROUND, gcValues);
  xcb_map_window(connection_, window_);
  // Requests sit in xcb's buffer until flushed; without this the wait below could poll for an
  // expose event of a window the server was never asked to map.
  xcb_flush(connection_);
  ok_ = waitExposed(std::chrono::duration<double>(kPatience).count());
  if (!ok_) error_ = "the test window was not exposed within 5 s";
}

// Closing the connection also makes the server free the window and the graphics context.
XTestWindow::~XTestWindow() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

bool XTestWindow::waitExposed(double timeoutSeconds) {
  auto deadline = deadlineAfter(timeoutSeconds);
  while (!exposed_) {
    // Drain before polling: an event xcb has already read into its own queue no longer makes the
    // socket readable.
    drain();
    if (exposed_) break;
    if (xcb_connection_has_error(connection_) != 0) return false;
    int left = millisLeft(deadline);
    if (left == 0) return false;
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    // The result is not needed: after a signal, a timeout or data, the loop drains again and works
    // out the remaining time afresh.
    poll(&p, 1, left);
  }
  return true;
}

void XTestWindow::fill(uint32_t rgb) {
  if (!ok_) return;
  // Asks the server for the current size; the reply is allocated by xcb and is the caller's to
  // free.
  auto geometry =
      xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, window_), nullptr);
  if (geometry == nullptr) return;
  int w = geometry->width, h = geometry->height;
  std::free(geometry);
  fillRect(0, 0, w, h, rgb);
}

void XTestWindow::fillRect(int x, int y, int width, int height, uint32_t rgb) {
  if (!ok_) return;
  uint32_t value = rgb;
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &value);
  xcb_rectangle_t r{static_cast<int16_t>(x), static_cast<int16_t>(y), static_cast<uint16_t>(width),
                    static_cast<uint16_t>(height)};
  xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &r);
  // A round trip: once it returns, the server has drawn the rectangle.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XTestWindow::fillRects(const std::vector<Rect>& rects, uint32_t rgb) {
  if (!ok_) return;
  uint32_t value = rgb;
  xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &value);
  // Requests of a few thousand rectangles stay within the core protocol's
  // request size.
  constexpr size_t kPerRequest = 8000;
  std::vector<xcb_rectangle_t> batch;
  // 20000 rectangles go out as batches of 8000, 8000 and 4000. At 8 bytes each, a full batch
  // carries 64000 bytes of rectangles.
  for (size_t at = 0; at < rects.size(); at += kPerRequest) {
    batch.clear();
    for (size_t i = at; i < std::min(rects.size(), at + kPerRequest); ++i) {
      batch.push_back({static_cast<int16_t>(rects[i].x), static_cast<int16_t>(rects[i].y),
                       static_cast<uint16_t>(rects[i].width),
                       static_cast<uint16_t>(rects[i].height)});
    }
    xcb_poly_fill_rectangle(connection_, window_, gc_, static_cast<uint32_t>(batch.size()),
                            batch.data());
  }
  // One round trip covers all batches, as the server handles a connection's requests in order.
  std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void XTestWindow::drain() {
  if (connection_ == nullptr) return;
  while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
    handle(e);
    std::free(e);
  }
}

void XTestWindow::handle(void* raw) {
  auto* e = static_cast<xcb_generic_event_t*>(raw);
  // The top bit only marks events sent by another client through SendEvent; masking it off treats
  // them like real ones.
  switch (e->response_type & 0x7f) {
    case XCB_EXPOSE:
      exposed_ = true;
      break;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE: {
      // Press and release share one layout in xcb, so a single cast serves both.
      auto* b = reinterpret_cast<xcb_button_press_event_t*>(e);
      events_.push_back({(e->response_type & 0x7f) == XCB_BUTTON_PRESS ? Event::Type::press
                                                                       : Event::Type::release,
                         b->detail, b->event_x, b->event_y, b->root_x, b->root_y, b->state});
      break;
    }
    case XCB_MOTION_NOTIFY: {
      auto* m = reinterpret_cast<xcb_motion_notify_event_t*>(e);
      events_.push_back(
          {Event::Type::motion, 0, m->event_x, m->event_y, m->root_x, m->root_y, m->state});
      break;
    }
    default:
      break;
  }
}

// `done` sees every event recorded since the last clear(), so earlier ones can satisfy it at once.
// With a timeout of 0 it is still tested once, after a drain.
bool XTestWindow::waitFor(const std::function<bool(const std::vector<Event>&)>& done,
                          double timeoutSeconds) {
  auto deadline = deadlineAfter(timeoutSeconds);
  while (true) {
    drain();
    if (done(events_)) return true;
    // Checked after `done`, so events that arrived before the connection broke still count.
    if (connection_ == nullptr || xcb_connection_has_error(connection_) != 0) return false;
    int left = millisLeft(deadline);
    if (left == 0) return false;
    pollfd p{xcb_get_file_descriptor(connection_), POLLIN, 0};
    poll(&p, 1, left);
  }
}

// Motions count as well as buttons, and so do events recorded before the call.
bool XTestWindow::waitForCount(size_t count, double timeoutSeconds) {
  return waitFor([count](const std::vector<Event>& e) { return e.size() >= count; },
                 timeoutSeconds);
}

}  // namespace tavelo::testing
