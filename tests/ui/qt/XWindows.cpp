/*
 * Looks at and drives another program's windows through a plain xcb connection of its own. A
 * caller checks ok(), finds a window by title, and passes its id on to be measured, searched for a
 * colour or asked to close; points found are in root coordinates, ready for click(). Queries wait
 * for the server's reply and turn a missing one into 0, nullopt, false or an empty string, while
 * input and close requests are only flushed.
 */
#include "ui/qt/XWindows.h"

#include <xcb/xtest.h>

#include <cstdlib>
#include <cstring>

namespace tavelo::testing {

// xcb_connect returns a connection object even on failure, so the error is asked for through ok().
// The setup is read only on success; otherwise root_ stays 0.
XWindows::XWindows(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
  if (ok()) root_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
}

XWindows::~XWindows() { xcb_disconnect(c_); }

bool XWindows::ok() const { return !xcb_connection_has_error(c_); }

xcb_window_t XWindows::viewable(const std::string& title) {
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, root_), nullptr);
  if (!tree) return 0;
  xcb_window_t found = 0;
  // Points into the tree reply, which is therefore freed only after the loop. Children come in
  // stacking order from the bottom, so of two windows with the same title the lower one is
  // returned.
  xcb_window_t* children = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && !found; ++i) {
    auto* attrs =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, children[i]), nullptr);
    const bool mapped = attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE;
    free(attrs);
    if (mapped && name(children[i]) == title) found = children[i];
  }
  free(tree);
  return found;
}

std::optional<WindowRect> XWindows::rect(xcb_window_t window) {
  auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
  if (!geometry) return std::nullopt;
  WindowRect r{0, 0, geometry->width, geometry->height};
  free(geometry);
  // The geometry's own x and y are relative to the parent, which may be a window manager's frame,
  // so the window's origin is translated to the root instead.
  auto* at = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root_, 0, 0),
                                             nullptr);
  if (!at) return std::nullopt;
  r.x = at->dst_x;
  r.y = at->dst_y;
  free(at);
  return r;
}

std::optional<std::pair<int, int>> XWindows::findColour(xcb_window_t window, uint32_t rgb,
                                                        int tolerance) {
  auto r = rect(window);
  if (!r) return std::nullopt;
  // The server refuses this for a window that is not viewable or reaches off the screen, which
  // ends in nullopt.
  auto* image = xcb_get_image_reply(
      c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, r->width, r->height, ~0u),
      nullptr);
  if (!image) return std::nullopt;
  std::optional<std::pair<int, int>> found;
  const uint8_t* data = xcb_get_image_data(image);
  const int length = xcb_get_image_data_length(image);
  // 24-bit depth is stored as 32 bits per pixel, blue first.
  if (length >= r->width * r->height * 4) {
    for (int y = 0; y < r->height && !found; ++y) {
      for (int x = 0; x < r->width; ++x) {
        const uint8_t* p = data + (y * r->width + x) * 4;
        // For rgb 0x202020 and a pixel of red 0x22, green 0x20, blue 0x1f the sum is 2 + 0 + 1 =
        // 3, a match from tolerance 3 up.
        int d = std::abs(p[2] - int((rgb >> 16) & 0xff)) + std::abs(p[1] - int((rgb >> 8) & 0xff)) +
                std::abs(p[0] - int(rgb & 0xff));
        if (d <= tolerance) {
          found = std::make_pair(r->x + x, r->y + y);
          break;
        }
      }
    }
  }
  free(image);
  return found;
}

void XWindows::requestClose(xcb_window_t window) {
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // With an empty event mask the server delivers the event to the client that created the window,
  // which may still decline to close.
  xcb_send_event(c_, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
  xcb_flush(c_);
}

void XWindows::click(int x, int y) {
  // A detail of 0 makes the motion absolute. The button events carry no position and act where the
  // pointer now is, so the motion must come first.
  xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root_, x, y, 0);
  xcb_test_fake_input(c_, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(c_);
}

bool XWindows::hasTray() {
  auto* reply = xcb_get_selection_owner_reply(
      c_, xcb_get_selection_owner(c_, atom("_NET_SYSTEM_TRAY_S0")), nullptr);
  const bool owned = reply && reply->owner != XCB_NONE;
  free(reply);
  return owned;
}

xcb_atom_t XWindows::atom(const char* name) {
  // The 0 asks for the atom to be created if it does not exist yet.
  auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, strlen(name), name), nullptr);
  xcb_atom_t a = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  free(reply);
  return a;
}

std::string XWindows::name(xcb_window_t w) {
  // The length counts 32-bit units, so at most 1024 bytes of the title are read.
  auto* reply = xcb_get_property_reply(
      c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 256), nullptr);
  std::string out;
  if (reply) {
    out.assign(static_cast<const char*>(xcb_get_property_value(reply)),
               xcb_get_property_value_length(reply));
    free(reply);
  }
  return out;
}

}  // namespace tavelo::testing
