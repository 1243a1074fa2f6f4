/*
 * Connects to an X server and judges whether it is Xwayland. The probe asks for the XWAYLAND
 * extension first and collects RandR output names just when that is missing; looksLikeXwayland
 * then decides from the two facts without touching the server, so the rule can be tried with plain
 * values.
 */
#include "platform/linux/X11Session.h"

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace tavelo::platform::linux {
namespace {

bool hasExtension(xcb_connection_t* c, const char* name) {
  xcb_query_extension_reply_t* r = xcb_query_extension_reply(
      c, xcb_query_extension(c, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  // A failed query gives a null reply and counts as absent; freeing null is harmless.
  bool present = r != nullptr && r->present;
  std::free(r);
  return present;
}

// The names of the first screen's RandR outputs; none without RandR.
std::vector<std::string> outputNames(xcb_connection_t* c) {
  std::vector<std::string> names;
  if (!hasExtension(c, "RANDR")) return names;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  if (screen == nullptr) return names;
  // The current configuration, not a fresh probe of the outputs: the names
  // are all that is wanted, and a probe can take the server a while.
  xcb_randr_get_screen_resources_current_reply_t* res =
      xcb_randr_get_screen_resources_current_reply(
          c, xcb_randr_get_screen_resources_current(c, screen->root), nullptr);
  if (res == nullptr) return names;
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res);
  int count = xcb_randr_get_screen_resources_current_outputs_length(res);
  for (int i = 0; i < count; ++i) {
    xcb_randr_get_output_info_reply_t* info = xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr);
    // An output whose query fails is left out and the rest are still read.
    if (info == nullptr) continue;
    // The name in the reply is not null-terminated, so its length has to be passed.
    names.emplace_back(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info)),
                       static_cast<size_t>(xcb_randr_get_output_info_name_length(info)));
    std::free(info);
  }
  // Freed after the loop, because outputs points into this reply.
  std::free(res);
  return names;
}

}  // namespace

bool looksLikeXwayland(bool hasXwaylandExtension, const std::vector<std::string>& names) {
  if (hasXwaylandExtension) return true;
  for (const auto& name : names) {
    // True for a prefix match: "XWAYLAND0" counts, "HDMI-1" does not.
    if (name.rfind("XWAYLAND", 0) == 0) return true;
  }
  return false;
}

X11Session probeX11Session(const std::string& displayName) {
  X11Session out;
  const char* name = displayName.empty() ? std::getenv("DISPLAY") : displayName.c_str();
  // No display name means no connection attempt, and both flags stay false. So xwayland being
  // false says something only when reachable is true.
  if (name == nullptr || *name == '\0') return out;
  xcb_connection_t* c = xcb_connect(name, nullptr);
  if (xcb_connection_has_error(c) == 0) {
    out.reachable = true;
    bool extension = hasExtension(c, "XWAYLAND");
    out.xwayland =
        looksLikeXwayland(extension, extension ? std::vector<std::string>{} : outputNames(c));
  }
  // Runs on failure too, since a failed connection also has to be released.
  xcb_disconnect(c);
  return out;
}

}  // namespace tavelo::platform::linux
