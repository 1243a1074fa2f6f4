/*
 * Finds the mouse buttons that the X server reports as down and sends a fake release for each
 * through XTEST. It opens a connection for the call, reads the pointer state once and returns the
 * numbers it released.
 */
#include "platform/linux/X11HeldButtons.h"

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdlib>

namespace tavelo::platform::linux {

std::vector<int> releaseHeldButtons(const std::string& displayName) {
  std::vector<int> released;
  int screenNumber = 0;
  xcb_connection_t* c =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  const xcb_query_extension_reply_t* xtest =
      xcb_connection_has_error(c) == 0 ? xcb_get_extension_data(c, &xcb_test_id) : nullptr;
  // Without XTEST no release can be sent, so the list stays empty. The extension data belongs to
  // the connection and is not freed here.
  if (xtest == nullptr || !xtest->present) {
    xcb_disconnect(c);
    return released;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  xcb_query_pointer_reply_t* pointer =
      xcb_query_pointer_reply(c, xcb_query_pointer(c, it.data->root), nullptr);
  if (pointer != nullptr) {
    for (int button = 1; button <= 5; ++button) {
      // Button 1 has mask bit 256, so button 3 is tested with 256 << 2 = 1024.
      if ((pointer->mask & (XCB_BUTTON_MASK_1 << (button - 1))) == 0) continue;
      xcb_test_fake_input(c, XCB_BUTTON_RELEASE, static_cast<uint8_t>(button), XCB_CURRENT_TIME,
                          XCB_NONE, 0, 0, 0);
      released.push_back(button);
    }
    std::free(pointer);
  }
  // A round trip, so that the releases have reached the server before we go.
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
  return released;
}

}  // namespace tavelo::platform::linux
