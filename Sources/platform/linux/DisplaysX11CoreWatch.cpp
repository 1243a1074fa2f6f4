// What the desktop sees of the monitors and what it does to them: mode
// lists, mode switches, bounds, and the check after every RandR notification.
#include <set>

#include "platform/linux/DisplaysX11Core.h"
#include "platform/linux/DisplaysX11Xcb.h"

namespace tavelo::platform::linux {

// Starts from the modes stored for the monitor and keeps those the output still carries, so a mode
// that another client took off the output drops out. An unknown id and a failed query both give
// nullopt, while an empty list means that no stored mode is left on the output.
std::optional<std::vector<DisplayMode>> X11Displays::Core::modes(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto m = find(id);
  if (!m) return std::nullopt;
  std::set<xcb_randr_mode_t> offered;
  if (!m->fallback) {
    auto info = reply(xcb_randr_get_output_info_reply(
        connection_, xcb_randr_get_output_info(connection_, m->output, XCB_CURRENT_TIME), nullptr));
    if (!info) return std::nullopt;
    const xcb_randr_mode_t* ids = xcb_randr_get_output_info_modes(info.get());
    offered.insert(ids, ids + xcb_randr_get_output_info_modes_length(info.get()));
  }
  std::vector<DisplayMode> out;
  for (size_t i = 0; i < m->modes.size(); ++i) {
    const Mode& mode = m->modes[i];
    if (!m->fallback && !offered.count(mode.id)) continue;
    // The fallback has no RandR mode ids, so its handle is the index plus one, which keeps 0 from
    // being a handle. setMode matches by the same rule, so the two must change together.
    uint64_t handle = m->fallback ? i + 1 : mode.id;
    double hz = mode.timing.refreshRate();
    out.push_back({mode.points.width, mode.points.height, mode.points.width, hz, handle});
    // A hiDPI monitor lists a mode twice under one handle: 400 points wide gives entries with 400
    // and 800 in the third field. Choosing either leads setMode to the same stored mode.
    if (m->hiDPI) {
      out.push_back({mode.points.width, mode.points.height, 2 * mode.points.width, hz, handle});
    }
  }
  return out;
}

// Returns -1 for an unknown monitor or handle, otherwise the status from showAt.
int32_t X11Displays::Core::setMode(uint32_t id, uint64_t handle) {
  std::lock_guard lock(mutex_);
  auto m = find(id);
  if (!m) return -1;
  for (size_t i = 0; i < m->modes.size(); ++i) {
    if ((m->fallback ? i + 1 : m->modes[i].id) == handle) {
      int32_t status = showAt(*m, i);
      xcb_flush(connection_);
      return status;
    }
  }
  return -1;
}

Rect X11Displays::Core::bounds(uint32_t id) {
  std::lock_guard lock(mutex_);
  if (auto m = find(id); m && m->fallback) {
    if (!m->active) return {};
    const auto& t = m->modes[m->current].timing;
    return {static_cast<double>(m->x), 0, static_cast<double>(t.width),
            static_cast<double>(t.height)};
  }
  // A fallback id that is no longer live names nothing on the server, so it must not reach the
  // query below. Other ids are RandR output ids and are looked up even when live_ does not hold
  // them.
  if ((id & kFallbackBit) != 0 || id == 0) return {};
  return outputGeometry(id).value_or(Rect{});
}

// Follows output to CRTC to rectangle in two round trips. An output without a CRTC, a CRTC without
// a mode and a missing reply all give nullopt.
std::optional<Rect> X11Displays::Core::outputGeometry(xcb_randr_output_t output) {
  auto info = reply(xcb_randr_get_output_info_reply(
      connection_, xcb_randr_get_output_info(connection_, output, XCB_CURRENT_TIME), nullptr));
  if (!info || info->crtc == 0) return std::nullopt;
  auto crtc = reply(xcb_randr_get_crtc_info_reply(
      connection_, xcb_randr_get_crtc_info(connection_, info->crtc, XCB_CURRENT_TIME), nullptr));
  if (!crtc || crtc->mode == 0) return std::nullopt;
  return Rect{static_cast<double>(crtc->x), static_cast<double>(crtc->y),
              static_cast<double>(crtc->width), static_cast<double>(crtc->height)};
}

void X11Displays::Core::desktopChanged() {
  std::lock_guard lock(mutex_);
  for (auto& [id, m] : live_) {
    if (!m->active || m->terminated) continue;
    std::optional<Rect> shown;
    if (m->fallback) {
      // A fallback monitor has no output to query, so its entry in the monitor list is the only
      // sign that it still exists.
      if (monitorListed(m->nameAtom)) continue;
    } else if ((shown = outputGeometry(m->output))) {
      // Moved or switched by the desktop's display settings: the monitor
      // entry follows, so that the list (and capture, which reads it) stays
      // true.
      if (!(*shown == m->entry)) {
        m->x = static_cast<int>(shown->x);
        m->y = static_cast<int>(shown->y);
        updateMonitorEntry(*m, *shown);
      }
      continue;
    } else {
      // The entry would otherwise keep a monitor in the list that nothing
      // shows, and desktops place windows on listed monitors.
      checked(connection_, xcb_randr_delete_monitor_checked(connection_, root_, m->nameAtom));
    }
    // Set before the callback goes out and tested at the top of the loop, so later notifications
    // do not report the same monitor again.
    m->terminated = true;
    if (!m->descriptor.onTermination) continue;
    if (m->descriptor.queue) {
      m->descriptor.queue->async(m->descriptor.onTermination);
    } else {
      m->descriptor.onTermination();
    }
  }
}

bool X11Displays::Core::monitorListed(xcb_atom_t name) {
  auto list = reply(xcb_randr_get_monitors_reply(
      connection_, xcb_randr_get_monitors(connection_, root_, 0), nullptr));
  if (!list) return true;  // cannot tell: not ended
  for (auto it = xcb_randr_get_monitors_monitors_iterator(list.get()); it.rem > 0;
       xcb_randr_monitor_info_next(&it)) {
    if (it.data->name == name) return true;
  }
  return false;
}

}  // namespace tavelo::platform::linux
