#pragma once
// One connection to the compositor's Wayland socket and the globals this
// backend uses on it: wl_shm, wl_seat, every wl_output with its name
// (wl_output version 4), zwlr_screencopy_manager_v1 and
// zwlr_virtual_pointer_manager_v1. Capture opens one per stream, input one
// for itself.
//
// Not thread-safe: one thread at a time uses a connection and everything
// made on it (libwayland's proxies belong to their connection's queue).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct wl_display;
struct wl_registry;
struct wl_shm;
struct wl_seat;
struct wl_output;
struct zwlr_screencopy_manager_v1;
struct zwlr_virtual_pointer_manager_v1;

namespace tavelo::platform::wlroots {

// The protocol versions this backend needs: copy_with_damage came with
// screencopy 2, the pointer bound to one output with virtual pointer 2.
inline constexpr uint32_t kScreencopyVersion = 3;
inline constexpr uint32_t kVirtualPointerVersion = 2;

class WaylandGlobals {
 public:
  // Connects to `display` (a name in XDG_RUNTIME_DIR or a path; empty:
  // WAYLAND_DISPLAY) and learns its globals. Null when it cannot connect.
  static std::unique_ptr<WaylandGlobals> connect(const std::string& display = {});
  ~WaylandGlobals();
  WaylandGlobals(const WaylandGlobals&) = delete;
  WaylandGlobals& operator=(const WaylandGlobals&) = delete;

  wl_display* display() const { return display_; }
  wl_shm* shm() const { return shm_; }
  wl_seat* seat() const { return seat_; }
  zwlr_screencopy_manager_v1* screencopy() const { return screencopy_; }
  uint32_t screencopyVersion() const { return screencopyVersion_; }
  zwlr_virtual_pointer_manager_v1* pointers() const { return pointers_; }
  uint32_t pointersVersion() const { return pointersVersion_; }

  // The output named `name` now (outputs that came since are learnt first);
  // null when there is none.
  wl_output* output(const std::string& name);

  // Sends what is queued and waits for the compositor to have handled it;
  // false when the connection broke.
  bool roundtrip();

  struct Output;

 private:
  WaylandGlobals() = default;
  static void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version);
  static void globalRemove(void* data, wl_registry* registry, uint32_t name);

  wl_display* display_ = nullptr;
  wl_registry* registry_ = nullptr;
  wl_shm* shm_ = nullptr;
  wl_seat* seat_ = nullptr;
  zwlr_screencopy_manager_v1* screencopy_ = nullptr;
  uint32_t screencopyVersion_ = 0;
  zwlr_virtual_pointer_manager_v1* pointers_ = nullptr;
  uint32_t pointersVersion_ = 0;
  std::vector<std::unique_ptr<Output>> outputs_;
};

// True when the session's compositor (WAYLAND_DISPLAY) offers screencopy and
// the virtual pointer at the versions above: a wlroots compositor this
// backend can serve. Connects once and disconnects.
bool wlrootsGlobalsPresent();

}  // namespace tavelo::platform::wlroots
