/*
 * Drives windows of an X display over one XCB connection, which the constructor opens and every
 * request shares. A lookup runs from a title to a window rectangle, from there to the centre of a
 * coloured patch in root coordinates, and click takes those coordinates. The rectangle also
 * carries the window id that the close, activate and state calls need. Without a connection the
 * public calls return their failure value. Each request that has no reply of its own is followed
 * by a query that has one, so the call returns only once the server has handled it.
 */
#include "e2e/harness/XDriver.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

namespace tavelo::testing {

namespace {

// Owns one XCB reply, which the caller must release with free. A failed request gives null: test
// the object before using the arrow; freeing null does nothing.
template <typename T>
struct Reply {
  T* p;
  explicit Reply(T* r) : p(r) {}
  ~Reply() { std::free(p); }
  T* operator->() const { return p; }
  explicit operator bool() const { return p != nullptr; }
};

}  // namespace

XDriver::XDriver(const std::string& display) {
  int screen = 0;
  xcb_connection_t* c = xcb_connect(display.c_str(), &screen);
  // xcb_connect returns an object even on failure, and that object must be disconnected too.
  // connection_ then stays null, which is what ok() reports.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return;
  }
  connection_ = c;
  // The display string may name a screen, as ":41.1" does; stepping the iterator that many times
  // reaches its root instead of screen 0's.
  auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screen; ++i) xcb_screen_next(&it);
  root_ = it.data->root;
}

XDriver::~XDriver() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

// Gathers candidates first, then measures those whose title matches. An empty `title` matches
// every viewable candidate.
std::optional<XRect> XDriver::findWindow(const std::string& title) {
  if (!ok()) return std::nullopt;
  Reply tree(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr));
  if (!tree) return std::nullopt;
  const char* netName = "_NET_WM_NAME";
  Reply atom(xcb_intern_atom_reply(
      connection_,
      xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(netName)), netName),
      nullptr));
  auto nameOf = [&](xcb_window_t w) {
    // The _NET_WM_NAME text wins; WM_NAME is read only when that is missing or empty.
    for (xcb_atom_t property : {atom ? atom->atom : 0u, static_cast<uint32_t>(XCB_ATOM_WM_NAME)}) {
      if (property == 0) continue;
      // The length counts 32-bit units, so at most 1024 bytes of a title are read.
      Reply prop(xcb_get_property_reply(
          connection_,
          xcb_get_property(connection_, 0, w, property, XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
          nullptr));
      if (prop && xcb_get_property_value_length(prop.p) > 0) {
        return std::string(static_cast<const char*>(xcb_get_property_value(prop.p)),
                           static_cast<size_t>(xcb_get_property_value_length(prop.p)));
      }
    }
    return std::string();
  };
  auto viewable = [&](xcb_window_t w) {
    Reply attrs(xcb_get_window_attributes_reply(
        connection_, xcb_get_window_attributes(connection_, w), nullptr));
    return attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
  };
  // The window itself, or, for a frame of a window manager, its clients.
  std::vector<xcb_window_t> candidates;
  // This array lies inside the reply, so `tree` has to outlive the loop.
  xcb_window_t* children = xcb_query_tree_children(tree.p);
  for (int i = 0; i < xcb_query_tree_children_length(tree.p); ++i) {
    xcb_window_t w = children[i];
    if (!viewable(w)) continue;
    candidates.push_back(w);
    // A child with a title counts as the window itself; only an untitled one is treated as a
    // possible frame and searched one level down.
    if (!nameOf(w).empty()) continue;
    Reply inner(xcb_query_tree_reply(connection_, xcb_query_tree(connection_, w), nullptr));
    if (!inner) continue;
    xcb_window_t* clients = xcb_query_tree_children(inner.p);
    for (int j = 0; j < xcb_query_tree_children_length(inner.p); ++j) {
      candidates.push_back(clients[j]);
    }
  }
  std::optional<XRect> best;
  for (xcb_window_t w : candidates) {
    // Clients found inside a frame have not been checked for being viewable yet, so the test is
    // made here for all.
    if (nameOf(w).find(title) == std::string::npos || !viewable(w)) continue;
    Reply geo(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, w), nullptr));
    // Geometry gives a position relative to the parent, which may be a frame. Translating the
    // window's own (0, 0) gives its place on the root.
    Reply at(xcb_translate_coordinates_reply(
        connection_, xcb_translate_coordinates(connection_, w, root_, 0, 0), nullptr));
    // A window can vanish between two requests; it is then skipped.
    if (!geo || !at) continue;
    XRect r{at->dst_x, at->dst_y, geo->width, geo->height, w};
    if (!best || r.width * r.height > best->width * best->height) best = r;
  }
  return best;
}

std::optional<std::pair<int, int>> XDriver::findColour(const XRect& area, uint32_t rgb,
                                                       int tolerance, int minPixels) {
  if (!ok() || area.width <= 0 || area.height <= 0) return std::nullopt;
  // A window's own pixels start at its origin; the root's at the area's.
  xcb_drawable_t source = area.window != 0 ? area.window : root_;
  int16_t fromX = area.window != 0 ? 0 : static_cast<int16_t>(area.x);
  int16_t fromY = area.window != 0 ? 0 : static_cast<int16_t>(area.y);
  Reply image(xcb_get_image_reply(
      connection_,
      xcb_get_image(connection_, XCB_IMAGE_FORMAT_Z_PIXMAP, source, fromX, fromY,
                    static_cast<uint16_t>(area.width), static_cast<uint16_t>(area.height), ~0u),
      nullptr));
  // The server refuses the image when, for example, the window was unmapped since it was looked
  // up; that counts as not found.
  if (!image) return std::nullopt;
  const uint8_t* px = xcb_get_image_data(image.p);
  const int w = area.width, h = area.height;
  // The code below reads four bytes a pixel, in the order blue, green, red, unused. A 640x480 area
  // therefore needs at least 1228800 bytes.
  if (xcb_get_image_data_length(image.p) < w * h * 4) return std::nullopt;
  auto near = [&](int i) {
    int b = px[i * 4], g = px[i * 4 + 1], r = px[i * 4 + 2];
    return std::abs(r - static_cast<int>(rgb >> 16)) <= tolerance &&
           std::abs(g - static_cast<int>((rgb >> 8) & 0xff)) <= tolerance &&
           std::abs(b - static_cast<int>(rgb & 0xff)) <= tolerance;
  };
  // Connected patches by flood fill; the biggest one is the control.
  std::vector<int> label(static_cast<size_t>(w) * h, 0);
  int bestSize = 0;
  long bestX = 0, bestY = 0;
  int next = 0;
  std::vector<int> stack;
  for (int start = 0; start < w * h; ++start) {
    if (label[start] != 0 || !near(start)) continue;
    ++next;
    long sx = 0, sy = 0;
    int size = 0;
    stack.assign(1, start);
    label[start] = next;
    while (!stack.empty()) {
      int i = stack.back();
      stack.pop_back();
      int x = i % w, y = i / w;
      sx += x;
      sy += y;
      ++size;
      const int around[4][2] = {{1, 0}, {-1, 0}, {0, 1}, {0, -1}};
      for (const auto& d : around) {
        int nx = x + d[0], ny = y + d[1];
        // Checked on x and y before the index is formed: otherwise the right neighbour of a row's
        // last pixel would be the first pixel of the next row.
        if (nx < 0 || ny < 0 || nx >= w || ny >= h) continue;
        int j = ny * w + nx;
        if (label[j] == 0 && near(j)) {
          label[j] = next;
          stack.push_back(j);
        }
      }
    }
    if (size > bestSize) {
      bestSize = size;
      // The mean position of the patch: columns 10 to 13 give 46 / 4 = 11 after truncation. With
      // the area at x = 100 the result is 111.
      bestX = sx / size;
      bestY = sy / size;
    }
  }
  if (bestSize < minPixels) return std::nullopt;
  return std::make_pair(area.x + static_cast<int>(bestX), area.y + static_cast<int>(bestY));
}

std::optional<std::pair<int, int>> XDriver::settledColour(const std::string& title, uint32_t rgb,
                                                          int tolerance, double timeoutSeconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  // Window x, y, width, height and the patch's centre: one look.
  using Look = std::array<int, 6>;
  Look last{};
  int same = -1;  // looks in a row equal to `last`; -1 while there is none
  while (std::chrono::steady_clock::now() < deadline) {
    auto window = findWindow(title);
    auto centre = window ? findColour(*window, rgb, tolerance) : std::nullopt;
    if (centre) {
      Look look{window->x, window->y, window->width, window->height, centre->first, centre->second};
      // The first look sets 0, two equal ones after it make 2, so success takes three looks and at
      // least 200 ms. A differing look starts again at 0.
      same = same >= 0 && look == last ? same + 1 : 0;
      last = look;
      if (same >= 2) return std::make_pair(last[4], last[5]);
    } else {
      // A look without the window or the patch breaks the row, even if the next one equals `last`.
      same = -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return std::nullopt;
}

bool XDriver::click(int x, int y, int button) {
  if (!ok()) return false;
  // Detail 0 makes the motion absolute. It must precede the press, which happens wherever the
  // pointer is.
  xcb_test_fake_input(connection_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_,
                      static_cast<int16_t>(x), static_cast<int16_t>(y), 0);
  xcb_test_fake_input(connection_, XCB_BUTTON_PRESS, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                      XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(connection_, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button),
                      XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  // Waiting for this reply sends the queued events and shows that the server took them; it does
  // not show that the window has reacted.
  Reply sync(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return static_cast<bool>(sync);
}

uint32_t XDriver::atom(const char* name) {
  Reply reply(xcb_intern_atom_reply(
      connection_, xcb_intern_atom(connection_, 0, static_cast<uint16_t>(std::strlen(name)), name),
      nullptr));
  return reply ? reply->atom : static_cast<uint32_t>(XCB_ATOM_NONE);
}

bool XDriver::closeWindow(uint32_t window) {
  if (!ok()) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the event goes to the client that created the window.
  xcb_send_event(connection_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&event));
  Reply sync(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return static_cast<bool>(sync);
}

bool XDriver::activate(uint32_t window) {
  if (!ok()) return false;
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("_NET_ACTIVE_WINDOW");
  event.data.data32[0] = 2;  // from a pager, as a dash or task list is
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Sent to the root, where a window manager listens with these masks; the event's window field
  // names the one to activate.
  xcb_send_event(connection_, 0, root_,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&event));
  Reply sync(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
  return static_cast<bool>(sync);
}

int XDriver::wmState(uint32_t window) {
  if (!ok()) return -1;
  const uint32_t state = atom("WM_STATE");
  Reply prop(xcb_get_property_reply(
      connection_, xcb_get_property(connection_, 0, window, state, state, 0, 2), nullptr));
  // A missing property has length 0. Otherwise the first 32-bit value is the state.
  if (!prop || xcb_get_property_value_length(prop.p) < 4) return -1;
  return static_cast<int>(*static_cast<const uint32_t*>(xcb_get_property_value(prop.p)));
}

bool XDriver::listedClient(uint32_t window) {
  if (!ok()) return false;
  Reply prop(xcb_get_property_reply(
      connection_,
      xcb_get_property(connection_, 0, root_, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 0, 1024),
      nullptr));
  if (!prop) return false;
  const auto* windows = static_cast<const uint32_t*>(xcb_get_property_value(prop.p));
  // Four bytes a window: 12 bytes are 3 windows. The request above reads at most 1024 of them.
  const int count = xcb_get_property_value_length(prop.p) / 4;
  for (int i = 0; i < count; ++i)
    if (windows[i] == window) return true;
  return false;
}

}  // namespace tavelo::testing
