/*
 * Carves virtual monitors out of one X screen through RandR requests on a single connection. A
 * monitor is first reserved, which picks an output and CRTC or falls back to a named region and
 * files it in live_ without changing the desktop. Applying settings then builds its modes and
 * shows the first one: the monitor is placed to the right of the rest, the screen grows, the CRTC
 * is set and the monitor list entry replaced. Releasing undoes this and shrinks the screen again.
 * The three entry points hold mutex_ from start to end; the helpers here take no lock and count on
 * that.
 */
#include "platform/linux/DisplaysX11Core.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "platform/linux/DisplaysX11Leftovers.h"
#include "platform/linux/DisplaysX11Xcb.h"

namespace tavelo::platform::linux {

namespace {

// A case-sensitive prefix test: "DUMMY3" and "VIRTUAL1" pass, "HDMI-1" and "Virtual-1" do not.
bool takesNewModes(std::string_view outputName) {
  return outputName.starts_with("DUMMY") || outputName.starts_with("VIRTUAL");
}

}  // namespace

// Returns null on every failure. Until the Core exists nobody owns the connection, so each early
// return has to disconnect it by hand.
std::shared_ptr<X11Displays::Core> X11Displays::Core::connect(const std::string& displayName) {
  int screenNumber = 0;
  xcb_connection_t* c =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // xcb_connect returns an object even when it fails, and that object too must go through
  // xcb_disconnect to be freed.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The iterator starts at screen 0; a display string such as ":0.1" asks for the root window of
  // screen 1.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  // Monitors (RandR 1.5) carry the name: without them there is nothing to do.
  auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || version->major_version < 1 ||
      (version->major_version == 1 && version->minor_version < 5)) {
    xcb_disconnect(c);
    return nullptr;
  }
  auto core = std::shared_ptr<Core>(new Core(c, it.data->root));
  // A server may report no physical size; the division is then skipped and the field keeps its
  // initial value. With 1920 pixels over 508 mm the density is about 3.78, which resizeScreen()
  // uses to give a resized screen a matching size in millimetres.
  if (it.data->width_in_millimeters > 0) {
    core->pixelsPerMillimeter_ =
        static_cast<double>(it.data->width_in_pixels) / it.data->width_in_millimeters;
  }
  // Stored once, before any other thread has the object; apply() multiplies by this value instead
  // of reading the property again.
  core->scale_ = core->readScaleFactor();
  return core;
}

X11Displays::Core::Core(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root) {}

X11Displays::Core::~Core() { xcb_disconnect(connection_); }

// Falls back to 1 when the property or the entry is absent. A dpi of 120 is 1.25 and rounds to 1,
// 144 is 1.5 and rounds to 2; text that is no number parses as 0 and is clamped to 1.
int X11Displays::Core::readScaleFactor() {
  // Xft.dpi in the resource database is the desktop's one density setting
  // that GTK and Qt both follow.
  auto prop = reply(
      xcb_get_property_reply(connection_,
                             xcb_get_property(connection_, 0, root_, XCB_ATOM_RESOURCE_MANAGER,
                                              XCB_ATOM_STRING, 0, 1 << 16),
                             nullptr));
  if (!prop) return 1;
  // The property's bytes carry no terminating null, so the length bounds the search, and the piece
  // handed to atof is copied into a string first.
  std::string_view db(static_cast<const char*>(xcb_get_property_value(prop.get())),
                      static_cast<size_t>(xcb_get_property_value_length(prop.get())));
  size_t at = db.find("Xft.dpi:");
  if (at == std::string_view::npos) return 1;
  double dpi = std::atof(std::string(db.substr(at + 8, 16)).c_str());
  int scale = static_cast<int>(std::lround(dpi / 96.0));
  return std::clamp(scale, 1, 4);
}

std::shared_ptr<X11Displays::Core::Monitor> X11Displays::Core::find(uint32_t id) const {
  auto it = live_.find(id);
  return it == live_.end() ? nullptr : it->second;
}

// Finds an output that no CRTC drives, together with an idle CRTC able to drive it. *crtcOut is
// written only on success.
std::optional<xcb_randr_output_t> X11Displays::Core::freeOutput(xcb_randr_crtc_t* crtcOut) {
  auto res = reply(xcb_randr_get_screen_resources_current_reply(
      connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
  if (!res) return std::nullopt;
  // A reserved monitor that is not shown yet looks free to the server, so only live_ keeps it from
  // being handed out twice. Outputs and CRTCs can share one set because XIDs are unique across
  // resource kinds.
  std::set<uint32_t> taken;
  for (const auto& [id, m] : live_) {
    taken.insert(m->output);
    taken.insert(m->crtc);
  }
  const xcb_randr_output_t* outputs = xcb_randr_get_screen_resources_current_outputs(res.get());
  int count = xcb_randr_get_screen_resources_current_outputs_length(res.get());
  for (int i = 0; i < count; ++i) {
    if (taken.count(outputs[i])) continue;
    auto info = reply(xcb_randr_get_output_info_reply(
        connection_, xcb_randr_get_output_info(connection_, outputs[i], res->config_timestamp),
        nullptr));
    // Only the missing CRTC counts here; whether the output reports itself as connected is not
    // asked.
    if (!info || info->crtc != 0) continue;
    std::string_view name(reinterpret_cast<const char*>(xcb_randr_get_output_info_name(info.get())),
                          static_cast<size_t>(xcb_randr_get_output_info_name_length(info.get())));
    if (!takesNewModes(name)) continue;
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_output_info_crtcs(info.get());
    int crtcCount = xcb_randr_get_output_info_crtcs_length(info.get());
    for (int k = 0; k < crtcCount; ++k) {
      if (taken.count(crtcs[k])) continue;
      auto crtc = reply(xcb_randr_get_crtc_info_reply(
          connection_, xcb_randr_get_crtc_info(connection_, crtcs[k], res->config_timestamp),
          nullptr));
      if (crtc && crtc->mode == 0 && crtc->num_outputs == 0) {
        *crtcOut = crtcs[k];
        return outputs[i];
      }
    }
  }
  return std::nullopt;
}

// Returns the new monitor's ID, or 0 on failure. The monitor has no modes and is not active until
// apply() succeeds.
uint32_t X11Displays::Core::reserve(const VirtualDisplayDescriptor& descriptor) {
  std::lock_guard lock(mutex_);
  auto m = std::make_shared<Monitor>();
  m->descriptor = descriptor;
  m->nameAtom = internAtom(connection_, descriptor.name);
  if (m->nameAtom == 0) return 0;
  xcb_randr_crtc_t crtc = 0;
  if (auto output = freeOutput(&crtc)) {
    m->output = *output;
    m->crtc = crtc;
    m->id = *output;
  } else {
    m->fallback = true;
    m->id = kFallbackBit | m->nameAtom;
    // The fallback ID comes from the name alone, so a second fallback monitor of the same name
    // would overwrite the first in live_; it is refused instead.
    if (find(m->id)) return 0;
  }
  live_[m->id] = m;
  return m->id;
}

// Right and bottom edges of everything lit except `except`. A 1920x1080 monitor at the origin with
// a 1280x1024 one beside it gives right 3200 and bottom 1080.
X11Displays::Core::Extent X11Displays::Core::othersExtent(const Monitor* except) {
  Extent e;
  auto res = reply(xcb_randr_get_screen_resources_current_reply(
      connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
  if (res) {
    const xcb_randr_crtc_t* crtcs = xcb_randr_get_screen_resources_current_crtcs(res.get());
    int count = xcb_randr_get_screen_resources_current_crtcs_length(res.get());
    for (int i = 0; i < count; ++i) {
      if (except != nullptr && !except->fallback && crtcs[i] == except->crtc) continue;
      auto info = reply(xcb_randr_get_crtc_info_reply(
          connection_, xcb_randr_get_crtc_info(connection_, crtcs[i], res->config_timestamp),
          nullptr));
      if (!info || info->mode == 0) continue;
      e.right = std::max(e.right, info->x + info->width);
      e.bottom = std::max(e.bottom, info->y + info->height);
    }
  }
  // Fallback monitors have no CRTC, so the loop above cannot see them; their extent comes from our
  // own records. The height alone is the bottom edge because showAt() places monitors at y 0.
  for (const auto& [id, m] : live_) {
    if (m.get() == except || !m->fallback || !m->active) continue;
    const auto& t = m->modes[m->current].timing;
    e.right = std::max(e.right, m->x + t.width);
    e.bottom = std::max(e.bottom, static_cast<int>(t.height));
  }
  return e;
}

// Sizes below the server's minimum are raised to it, sizes above its maximum are refused. The
// range check also makes the later casts to 16 bits lossless.
bool X11Displays::Core::resizeScreen(int width, int height) {
  auto range = reply(xcb_randr_get_screen_size_range_reply(
      connection_, xcb_randr_get_screen_size_range(connection_, root_), nullptr));
  if (!range) return false;
  width = std::max<int>(width, range->min_width);
  height = std::max<int>(height, range->min_height);
  if (width > range->max_width || height > range->max_height) return false;
  auto geometry =
      reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
  // An unchanged size counts as success without a request, so callers may ask freely.
  if (geometry && geometry->width == width && geometry->height == height) return true;
  auto mm = [this](int px) {
    return static_cast<uint32_t>(std::lround(px / pixelsPerMillimeter_));
  };
  return checked(connection_, xcb_randr_set_screen_size_checked(
                                  connection_, root_, static_cast<uint16_t>(width),
                                  static_cast<uint16_t>(height), mm(width), mm(height))) == 0;
}

// Gives each mode its server ID and attaches it to the output. After a failure partway the
// remaining IDs are still 0, which tells removeFromDesktop() what there is to delete. A fallback
// region needs no server modes.
bool X11Displays::Core::createModes(Monitor& m) {
  if (m.fallback) return true;
  auto res = reply(xcb_randr_get_screen_resources_current_reply(
      connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
  if (!res) return false;
  for (auto& mode : m.modes) {
    const ModeTiming& t = mode.timing;
    std::string name = kModeNamePrefix + std::to_string(t.width) + "x" + std::to_string(t.height);
    // A mode of that name left by an earlier run is reused: its timings are
    // those we would make.
    mode.id = findMode(res.get(), name);
    if (mode.id == 0) {
      // The ID field stays zero in the request: the server chooses the XID and returns it in the
      // reply.
      xcb_randr_mode_info_t info{};
      info.width = t.width;
      info.height = t.height;
      info.dot_clock = t.dotClockHz;
      info.hsync_start = t.hSyncStart;
      info.hsync_end = t.hSyncEnd;
      info.htotal = t.hTotal;
      info.vsync_start = t.vSyncStart;
      info.vsync_end = t.vSyncEnd;
      info.vtotal = t.vTotal;
      info.name_len = static_cast<uint16_t>(name.size());
      info.mode_flags = (t.hSyncPositive ? XCB_RANDR_MODE_FLAG_HSYNC_POSITIVE
                                         : XCB_RANDR_MODE_FLAG_HSYNC_NEGATIVE) |
                        (t.vSyncPositive ? XCB_RANDR_MODE_FLAG_VSYNC_POSITIVE
                                         : XCB_RANDR_MODE_FLAG_VSYNC_NEGATIVE);
      auto created = reply(xcb_randr_create_mode_reply(
          connection_,
          xcb_randr_create_mode(connection_, root_, info, static_cast<uint32_t>(name.size()),
                                name.c_str()),
          nullptr));
      if (!created) return false;
      mode.id = created->mode;
    }
    // A CRTC accepts a mode only if the output it drives lists it, so this has to precede
    // showAt().
    if (checked(connection_, xcb_randr_add_output_mode_checked(connection_, m.output, mode.id)) !=
        0) {
      return false;
    }
  }
  return true;
}

// Shows mode `index` and returns 0, or a status in the scheme of setDisplayMode. Used for the
// first show and for a change of mode alike.
int32_t X11Displays::Core::showAt(Monitor& m, size_t index) {
  const ModeTiming& t = m.modes[index].timing;
  Extent others = othersExtent(&m);
  // Only a monitor that is not showing gets a new place; one that changes mode keeps its position,
  // so windows on it stay put.
  if (!m.active) {
    m.x = others.right;
    m.y = 0;
  }
  // With others ending at 1920x1080, a first 2340x1080 mode lands at x 1920 and needs a 4260x1080
  // screen. The maximum matters when another monitor lies further right than this one.
  int width = std::max(others.right, m.x + t.width);
  int height = std::max(others.bottom, m.y + t.height);
  auto geometry =
      reply(xcb_get_geometry_reply(connection_, xcb_get_geometry(connection_, root_), nullptr));
  if (!geometry) return -1;
  // Grow first (a CRTC may not reach past the screen), shrink after.
  if (!resizeScreen(std::max<int>(width, geometry->width),
                    std::max<int>(height, geometry->height))) {
    return XCB_RANDR_SET_CONFIG_FAILED;
  }
  if (!m.fallback) {
    // Fetched after the resize, because the server rejects a CRTC request whose configuration
    // timestamp is out of date.
    auto res = reply(xcb_randr_get_screen_resources_current_reply(
        connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
    if (!res) return -1;
    xcb_generic_error_t* error = nullptr;
    auto set = reply(xcb_randr_set_crtc_config_reply(
        connection_,
        xcb_randr_set_crtc_config(connection_, m.crtc, XCB_CURRENT_TIME, res->config_timestamp,
                                  static_cast<int16_t>(m.x), static_cast<int16_t>(m.y),
                                  m.modes[index].id, XCB_RANDR_ROTATION_ROTATE_0, 1, &m.output),
        &error));
    // An X error takes precedence, then the status in the reply; neither of them means the
    // connection broke, hence -1.
    int32_t status = error ? 256 + error->error_code : set ? set->status : -1;
    std::free(error);
    if (status != 0) {
      // Takes back the growth. m.current still names the old mode here, so a monitor that was
      // showing keeps the room it needs.
      resizeScreen(std::max(others.right, m.active ? m.x + m.modes[m.current].timing.width : 0),
                   std::max(others.bottom, m.active ? m.y + m.modes[m.current].timing.height : 0));
      return status;
    }
  }
  // State changes only once the server has accepted the mode; a failure above leaves the previous
  // mode on record.
  m.current = index;
  m.active = true;
  m.terminated = false;  // shown again: a later end is a new one
  // The shrinking half: going from 2340 to 1170 pixels wide at x 1920, the screen stayed at 4260
  // until now and drops to 3090. A failure is ignored, as the mode is already visible on the
  // larger screen.
  resizeScreen(width, height);
  updateMonitorEntry(m, {static_cast<double>(m.x), static_cast<double>(m.y),
                         static_cast<double>(t.width), static_cast<double>(t.height)});
  return 0;
}

// The physical size comes from the descriptor and stays the same whatever the mode. On a first
// show there is no entry to delete, so the result of that request is not looked at.
void X11Displays::Core::updateMonitorEntry(Monitor& m, Rect at) {
  m.entry = at;
  xcb_randr_monitor_info_t info{};
  info.name = m.nameAtom;
  info.nOutput = m.fallback ? 0 : 1;
  info.x = static_cast<int16_t>(at.x);
  info.y = static_cast<int16_t>(at.y);
  info.width = static_cast<uint16_t>(at.width);
  info.height = static_cast<uint16_t>(at.height);
  info.width_in_millimeters = static_cast<uint32_t>(std::lround(m.descriptor.widthMillimeters));
  info.height_in_millimeters = static_cast<uint32_t>(std::lround(m.descriptor.heightMillimeters));
  // The server refuses a name that is already in the list: replace the entry.
  checked(connection_, xcb_randr_delete_monitor_checked(connection_, root_, m.nameAtom));
  setMonitor(connection_, root_, info, &m.output);
}

bool X11Displays::Core::apply(uint32_t id, const VirtualDisplaySettings& settings) {
  std::lock_guard lock(mutex_);
  auto m = find(id);
  // A non-empty mode list marks a monitor as configured, which is what limits it to one successful
  // call.
  if (!m || !m->modes.empty() || settings.modes.empty()) return false;
  for (const auto& request : settings.modes) {
    if (request.width <= 0 || request.height <= 0 || request.refreshRate <= 0) return false;
    // The limit applies to pixels after scaling: at scale 2, 4000 points pass and 4001 (8002
    // pixels) do not.
    int64_t w = request.width * scale_, h = request.height * scale_;
    if (w > 8000 || h > 8000) return false;
    m->modes.push_back(
        {request, cvtReducedBlanking(static_cast<int>(w), static_cast<int>(h), request.refreshRate),
         0});
  }
  m->hiDPI = settings.hiDPI;
  if (!createModes(*m) || showAt(*m, 0) != 0) {
    // Must run before the list is cleared, since it reads the mode IDs to delete from there. The
    // empty list then lets the caller try again.
    removeFromDesktop(*m);
    m->modes.clear();
    return false;
  }
  return true;
}

// Copes with a monitor in any state: reserved only, partly set up, showing, or already switched
// off by the desktop.
void X11Displays::Core::removeFromDesktop(Monitor& m) {
  bool wasActive = m.active;
  m.active = false;
  if (!m.fallback) {
    auto info = reply(xcb_randr_get_crtc_info_reply(
        connection_, xcb_randr_get_crtc_info(connection_, m.crtc, XCB_CURRENT_TIME), nullptr));
    // The CRTC may have been switched off or given to another output in the meantime; it is turned
    // off only while it still drives ours.
    bool ours = false;
    if (info) {
      const xcb_randr_output_t* outs = xcb_randr_get_crtc_info_outputs(info.get());
      for (int i = 0; i < xcb_randr_get_crtc_info_outputs_length(info.get()); ++i) {
        ours = ours || outs[i] == m.output;
      }
    }
    if (ours) {
      auto res = reply(xcb_randr_get_screen_resources_current_reply(
          connection_, xcb_randr_get_screen_resources_current(connection_, root_), nullptr));
      std::free(xcb_randr_set_crtc_config_reply(
          connection_,
          xcb_randr_set_crtc_config(connection_, m.crtc, XCB_CURRENT_TIME,
                                    res ? res->config_timestamp : XCB_CURRENT_TIME, 0, 0, XCB_NONE,
                                    XCB_RANDR_ROTATION_ROTATE_0, 0, nullptr),
          nullptr));
    }
    // Comes after the CRTC is off, because the server refuses to remove a mode in use. Each mode
    // is detached from the output before it is destroyed for the same reason.
    for (const auto& mode : m.modes) {
      if (mode.id == 0) continue;
      checked(connection_, xcb_randr_delete_output_mode_checked(connection_, m.output, mode.id));
      checked(connection_, xcb_randr_destroy_mode_checked(connection_, mode.id));
    }
  }
  // A monitor that was only reserved never touched the list or the screen, so both are left alone.
  if (wasActive || !m.modes.empty()) {
    checked(connection_, xcb_randr_delete_monitor_checked(connection_, root_, m.nameAtom));
    Extent others = othersExtent(&m);
    // With nothing else lit the extent is 0 by 0, and the screen keeps its size.
    if (others.right > 0 && others.bottom > 0) resizeScreen(others.right, others.bottom);
  }
}

// An unknown ID is ignored. The local pointer keeps the monitor alive after the erase, and the
// lock keeps reserve() from picking its output before the teardown is done.
void X11Displays::Core::release(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto m = find(id);
  if (!m) return;
  live_.erase(id);
  removeFromDesktop(*m);
  xcb_flush(connection_);
}

}  // namespace tavelo::platform::linux
