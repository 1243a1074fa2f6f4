#include "platform/linux/X11Session.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tavelo::platform::linux {

X11Session probeX11Session(const std::string& displayName) {
  X11Session out;
  const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
  if (name == nullptr || *name == '\0') return out;
  xcb_connection_t* c = xcb_connect(name, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    out.reachable = true;
    const char* extension = "XWAYLAND";
    xcb_query_extension_reply_t* r = xcb_query_extension_reply(
        c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(extension)), extension),
        nullptr);
    out.xwayland = r != nullptr && r->present;
    std::free(r);
  }
  xcb_disconnect(c);
  return out;
}

}  // namespace tavelo::platform::linux
