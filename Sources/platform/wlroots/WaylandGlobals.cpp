/*
 * Opens a Wayland connection, binds the globals the backend uses and keeps the list of outputs
 * current. The registry and output handlers run only while events are dispatched, which here
 * happens inside roundtrip. connect makes two round trips to fill the object, and output() makes
 * two more before each lookup. This object owns the proxies it hands out, so they must not be used
 * after it is destroyed.
 */
#include "platform/wlroots/WaylandGlobals.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>

#include "wlr-screencopy-unstable-v1-client.h"
#include "wlr-virtual-pointer-unstable-v1-client.h"

namespace tavelo::platform::wlroots {

// Held by unique_ptr because the listener keeps its address, which must not move when the vector
// grows. globalName is the registry's number, by which a removal is announced.
struct WaylandGlobals::Output {
  uint32_t globalName = 0;
  wl_output* proxy = nullptr;
  std::string name;
};

namespace {

// The empty handlers are needed: libwayland aborts when an event arrives for a listener entry that
// is null.
void outputGeometry(void*, wl_output*, int32_t, int32_t, int32_t, int32_t, int32_t, const char*,
                    const char*, int32_t) {}
void outputMode(void*, wl_output*, uint32_t, int32_t, int32_t, int32_t) {}
void outputDone(void*, wl_output*) {}
void outputScale(void*, wl_output*, int32_t) {}
void outputName(void* data, wl_output*, const char* name) {
  static_cast<WaylandGlobals::Output*>(data)->name = name ? name : "";
}
void outputDescription(void*, wl_output*, const char*) {}

// The entries must stay in the order in which the protocol declares the events.
const wl_output_listener kOutputListener = {outputGeometry, outputMode, outputDone,
                                            outputScale,    outputName, outputDescription};

}  // namespace

// For everything but outputs the first global announced is kept and later ones are ignored.
void WaylandGlobals::global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                            uint32_t version) {
  auto* self = static_cast<WaylandGlobals*>(data);
  if (std::strcmp(interface, wl_shm_interface.name) == 0 && !self->shm_) {
    self->shm_ = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
  } else if (std::strcmp(interface, wl_seat_interface.name) == 0 && !self->seat_) {
    self->seat_ = static_cast<wl_seat*>(
        wl_registry_bind(registry, name, &wl_seat_interface, std::min(version, 5u)));
  } else if (std::strcmp(interface, wl_output_interface.name) == 0 && version >= 4) {
    auto out = std::make_unique<Output>();
    out->globalName = name;
    out->proxy = static_cast<wl_output*>(wl_registry_bind(registry, name, &wl_output_interface, 4));
    wl_output_add_listener(out->proxy, &kOutputListener, out.get());
    self->outputs_.push_back(std::move(out));
  } else if (std::strcmp(interface, zwlr_screencopy_manager_v1_interface.name) == 0 &&
             !self->screencopy_) {
    // Binding above the offered version is a protocol error, and going beyond kScreencopyVersion
    // is not wanted. An offer of 1 is bound as 1, which wlrootsGlobalsPresent then rejects.
    self->screencopyVersion_ = std::min(version, kScreencopyVersion);
    self->screencopy_ = static_cast<zwlr_screencopy_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_screencopy_manager_v1_interface, self->screencopyVersion_));
  } else if (std::strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0 &&
             !self->pointers_) {
    self->pointersVersion_ = std::min(version, kVirtualPointerVersion);
    self->pointers_ = static_cast<zwlr_virtual_pointer_manager_v1*>(wl_registry_bind(
        registry, name, &zwlr_virtual_pointer_manager_v1_interface, self->pointersVersion_));
  }
}

void WaylandGlobals::globalRemove(void* data, wl_registry*, uint32_t name) {
  auto* self = static_cast<WaylandGlobals*>(data);
  auto& outs = self->outputs_;
  for (auto it = outs.begin(); it != outs.end(); ++it) {
    if ((*it)->globalName != name) continue;
    // From here on a wl_output obtained earlier from output() for this entry is dangling.
    wl_output_release((*it)->proxy);
    outs.erase(it);
    return;
  }
}

std::unique_ptr<WaylandGlobals> WaylandGlobals::connect(const std::string& display) {
  // make_unique cannot reach the private constructor. Early returns below clean up through the
  // destructor, which skips whatever is still null.
  std::unique_ptr<WaylandGlobals> g(new WaylandGlobals());
  g->display_ = wl_display_connect(display.empty() ? nullptr : display.c_str());
  if (!g->display_) return nullptr;
  // Static because libwayland stores the pointer to the listener, not a copy.
  static const wl_registry_listener listener = {global, globalRemove};
  g->registry_ = wl_display_get_registry(g->display_);
  wl_registry_add_listener(g->registry_, &listener, g.get());
  // The globals, then what the outputs say about themselves.
  if (!g->roundtrip() || !g->roundtrip()) return nullptr;
  return g;
}

WaylandGlobals::~WaylandGlobals() {
  // All proxies go before the disconnect, which frees the connection they belong to.
  for (auto& o : outputs_) wl_output_release(o->proxy);
  if (screencopy_) zwlr_screencopy_manager_v1_destroy(screencopy_);
  if (pointers_) zwlr_virtual_pointer_manager_v1_destroy(pointers_);
  if (seat_) wl_seat_release(seat_);
  if (shm_) wl_shm_destroy(shm_);
  if (registry_) wl_registry_destroy(registry_);
  if (display_) wl_display_disconnect(display_);
}

bool WaylandGlobals::roundtrip() { return wl_display_roundtrip(display_) >= 0; }

wl_output* WaylandGlobals::output(const std::string& name) {
  // A new output's global comes first, its name on the next round trip.
  if (!roundtrip() || !roundtrip()) return nullptr;
  for (const auto& o : outputs_) {
    // Names are empty until their event arrives, so an output still unnamed does not match a real
    // name.
    if (o->name == name) return o->proxy;
  }
  return nullptr;
}

bool wlrootsGlobalsPresent() {
  auto g = WaylandGlobals::connect();
  // Version 2 of screencopy is enough here, although up to kScreencopyVersion is bound. The
  // temporary connection closes when g goes out of scope.
  return g && g->screencopy() && g->screencopyVersion() >= 2 && g->pointers() &&
         g->pointersVersion() >= kVirtualPointerVersion;
}

}  // namespace tavelo::platform::wlroots
