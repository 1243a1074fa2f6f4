/*
 * Cleans an X server of modes, lit outputs and a monitor entry that carry Tavelo's names, using a
 * short-lived connection. The mode name prefix decides which modes count as leftovers, and those
 * modes decide which outputs are switched off. The order follows what RandR permits: a CRTC is
 * turned off, its output loses the modes, and then the modes can be destroyed. The monitor entry
 * goes next, and the screen shrinks last because its new size depends on the CRTCs that remain
 * lit.
 */
#include "platform/linux/DisplaysX11Leftovers.h"

#include <algorithm>
#include <cmath>
#include <set>
#include <string_view>

#include "platform/linux/DisplaysX11Xcb.h"

namespace tavelo::platform::linux {

namespace {

using ResourcesReply = Reply<xcb_randr_get_screen_resources_current_reply_t>;

// Asks for the configuration the server already holds, which avoids the slow hardware probe of the
// plain GetScreenResources request. Null when the request fails.
ResourcesReply resources(xcb_connection_t* c, xcb_window_t root) {
  return reply(xcb_randr_get_screen_resources_current_reply(
      c, xcb_randr_get_screen_resources_current(c, root), nullptr));
}

// The ids of the modes whose names carry Tavelo's prefix.
std::set<xcb_randr_mode_t> ownModes(const xcb_randr_get_screen_resources_current_reply_t* res) {
  std::set<xcb_randr_mode_t> own;
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
  int count = xcb_randr_get_screen_resources_current_modes_length(res);
  const char* names =
      reinterpret_cast<const char*>(xcb_randr_get_screen_resources_current_names(res));
  // The names lie in one buffer with no terminators, so a name is found only by adding up the
  // lengths before it. With lengths 4 and 14 the third name starts at 18, which is why offset
  // advances for foreign modes too.
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    std::string_view name(names + offset, modes[i].name_len);
    if (name.starts_with(kModeNamePrefix)) own.insert(modes[i].id);
    offset += modes[i].name_len;
  }
  return own;
}

bool monitorListed(xcb_connection_t* c, xcb_window_t root, xcb_atom_t name) {
  auto monitors =
      reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 0), nullptr));
  // With no reply the entry counts as absent, so the caller does not try to delete it.
  if (!monitors) return false;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->name == name) return true;
  }
  return false;
}

// Shrinks the screen to what the CRTCs still show, as releasing a monitor does.
void shrinkToCrtcs(xcb_connection_t* c, xcb_screen_t* screen) {
  // Read again here because the caller's copy predates the CRTCs it has just switched off.
  auto res = resources(c, screen->root);
  if (!res) return;
  int right = 0, bottom = 0;
  const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
  for (int i = 0; i < xcb_randr_get_screen_resources_current_crtcs_length(res.get()); ++i) {
    auto info = reply(xcb_randr_get_crtc_info_reply(
        c, xcb_randr_get_crtc_info(c, crtcs[i], res->config_timestamp), nullptr));
    if (!info || info->mode == 0) continue;
    // The screen must reach the far edge of the furthest CRTC: one at x 1920 that is 1280 wide
    // needs 3200. The server refuses a size that would cut off an active CRTC.
    right = std::max(right, info->x + info->width);
    bottom = std::max(bottom, info->y + info->height);
  }
  // With no CRTC lit there is no extent to shrink to, and a screen cannot be 0 pixels wide, so the
  // size stays.
  if (right <= 0 || bottom <= 0) return;
  if (right == screen->width_in_pixels && bottom == screen->height_in_pixels) return;
  // Keeps the pixel density, so that the reported DPI survives the resize: 3840 pixels over 1016
  // mm is about 3.78 per mm, and 1920 pixels then become 508 mm. A server that reports no physical
  // width gets 96 DPI.
  double perMm = screen->width_in_millimeters > 0
                     ? static_cast<double>(screen->width_in_pixels) / screen->width_in_millimeters
                     : 96.0 / 25.4;
  auto mm = [perMm](int px) { return static_cast<uint32_t>(std::lround(px / perMm)); };
  checked(c,
          xcb_randr_set_screen_size_checked(c, screen->root, static_cast<uint16_t>(right),
                                            static_cast<uint16_t>(bottom), mm(right), mm(bottom)));
}

}  // namespace

Leftovers removeLeftovers(const std::string& displayName, const std::string& monitorName) {
  Leftovers gone;
  int screenNumber = 0;
  xcb_connection_t* c =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // xcb_connect returns an object even on failure, and that object still has to be released with
  // xcb_disconnect.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return gone;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  // Monitor entries arrived with RandR 1.5. On an older version res stays null and the function
  // leaves before changing anything.
  auto res = version && (version->major_version > 1 || version->minor_version >= 5)
                 ? resources(c, screen->root)
                 : nullptr;
  if (!res) {
    xcb_disconnect(c);
    return gone;
  }
  // The server is held for the whole clean-up, so that no other client's
  // configuration lands between the steps.
  xcb_grab_server(c);
  std::set<xcb_randr_mode_t> own = ownModes(res.get());
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
  for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(res.get()); ++i) {
    auto info = reply(xcb_randr_get_output_info_reply(
        c, xcb_randr_get_output_info(c, outputs[i], res->config_timestamp), nullptr));
    if (!info) continue;
    const xcb_randr_mode_t* modes = xcb_randr_get_output_info_modes(info.get());
    std::vector<xcb_randr_mode_t> carried;
    for (int k = 0; k < xcb_randr_get_output_info_modes_length(info.get()); ++k)
      if (own.count(modes[k])) carried.push_back(modes[k]);
    if (carried.empty()) continue;
    // The CRTC goes dark first, since a mode still in use cannot be destroyed. Waiting for the
    // reply also makes sure the switch-off is done before the modes are removed; its content is
    // not needed, only freed.
    if (info->crtc != 0) {
      std::free(xcb_randr_set_crtc_config_reply(
          c,
          xcb_randr_set_crtc_config(c, info->crtc, XCB_CURRENT_TIME, res->config_timestamp, 0, 0,
                                    XCB_NONE, XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
          nullptr));
    }
    for (auto mode : carried) checked(c, xcb_randr_delete_output_mode_checked(c, outputs[i], mode));
    // The output name in the reply has no terminating zero, so the string is built with its
    // length.
    gone.outputs.emplace_back(
        reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
        static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
  }
  // Runs after the loop over all outputs because one mode can be attached to several. Only modes
  // the server agreed to destroy are counted.
  for (auto mode : own)
    if (checked(c, xcb_randr_destroy_mode_checked(c, mode)) == 0) ++gone.modes;
  xcb_atom_t name = internAtom(c, monitorName);
  if (name != 0 && monitorListed(c, screen->root, name)) {
    gone.monitorEntry = checked(c, xcb_randr_delete_monitor_checked(c, screen->root, name)) == 0;
  }
  // If nothing was removed the screen size is left alone, even where it is larger than the CRTCs
  // need.
  if (!gone.empty()) shrinkToCrtcs(c, screen);
  xcb_ungrab_server(c);
  xcb_flush(c);
  xcb_disconnect(c);
  return gone;
}

}  // namespace tavelo::platform::linux
