/*
 * Builds the display list in two passes over RandR, monitors first and then outputs driven by a
 * CRTC, with the whole screen as the fallback. The set of listed output ids links the passes, so
 * that an output found as part of a monitor is not added again. Requests are synchronous, each
 * waiting for its reply on the caller's connection.
 */
#include "platform/linux/CaptureX11Displays.h"

#include <xcb/randr.h>

#include <cstdlib>
#include <memory>
#include <set>

namespace tavelo::platform::linux {
namespace {

// xcb allocates replies with malloc and leaves freeing them to the caller. A null reply is fine
// here: unique_ptr does not call its deleter on null.
template <typename T>
std::unique_ptr<T, decltype(&std::free)> owned(T* reply) {
  return {reply, &std::free};
}

}  // namespace

std::vector<CaptureDisplay> listX11Displays(xcb_connection_t* connection, xcb_screen_t* screen) {
  std::vector<CaptureDisplay> displays;
  const xcb_query_extension_reply_t* randr = xcb_get_extension_data(connection, &xcb_randr_id);
  auto version = randr && randr->present
                     ? owned(xcb_randr_query_version_reply(
                           connection, xcb_randr_query_version(connection, 1, 5), nullptr))
                     : owned<xcb_randr_query_version_reply_t>(nullptr);
  if (!version) {
    displays.push_back({0, 0, 0, screen->width_in_pixels, screen->height_in_pixels});
    return displays;
  }

  std::set<uint32_t> listed;
  // Monitors came with RandR 1.5; a server that answers 1.4 goes straight to the outputs below.
  bool monitors = version->major_version > 1 || version->minor_version >= 5;
  if (monitors) {
    // The last argument, 1, asks for active monitors only.
    auto reply = owned(xcb_randr_get_monitors_reply(
        connection, xcb_randr_get_monitors(connection, screen->root, 1), nullptr));
    if (reply) {
      auto it = xcb_randr_get_monitors_monitors_iterator(reply.get());
      for (; it.rem; xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        const xcb_randr_output_t* outputs = xcb_randr_monitor_info_outputs(m);
        int count = xcb_randr_monitor_info_outputs_length(m);
        // The id is filled in below; the rectangle is shared by all outputs of the monitor, so two
        // mirrored outputs give two entries with the same area.
        CaptureDisplay d{0, m->x, m->y, m->width, m->height};
        if (count == 0) {
          d.displayID = kOutputlessMonitorBit | m->name;
          displays.push_back(d);
        }
        for (int i = 0; i < count; ++i) {
          d.displayID = outputs[i];
          // An output that appears in two monitors keeps the rectangle of the first.
          if (listed.insert(d.displayID).second) displays.push_back(d);
        }
      }
    }
  }

  auto resources = owned(xcb_randr_get_screen_resources_current_reply(
      connection, xcb_randr_get_screen_resources_current(connection, screen->root), nullptr));
  const xcb_randr_output_t* outputs =
      resources ? xcb_randr_get_screen_resources_current_outputs(resources.get()) : nullptr;
  // Zero when the reply is missing, which keeps the loop below from dereferencing null resources.
  // The outputs array lies inside that reply and lives as long as it does.
  int count =
      resources ? xcb_randr_get_screen_resources_current_outputs_length(resources.get()) : 0;
  for (int i = 0; i < count; ++i) {
    if (listed.count(outputs[i])) continue;
    auto output = owned(xcb_randr_get_output_info_reply(
        connection, xcb_randr_get_output_info(connection, outputs[i], resources->config_timestamp),
        nullptr));
    if (!output || output->crtc == XCB_NONE) continue;
    auto crtc = owned(xcb_randr_get_crtc_info_reply(
        connection, xcb_randr_get_crtc_info(connection, output->crtc, resources->config_timestamp),
        nullptr));
    // A CRTC without a mode shows no picture and has no area to capture.
    if (!crtc || crtc->mode == XCB_NONE || crtc->width == 0) continue;
    listed.insert(outputs[i]);
    displays.push_back({outputs[i], crtc->x, crtc->y, crtc->width, crtc->height});
  }
  // A server with RandR but nothing switched on (some nested servers).
  if (displays.empty())
    displays.push_back({0, 0, 0, screen->width_in_pixels, screen->height_in_pixels});
  return displays;
}

}  // namespace tavelo::platform::linux
