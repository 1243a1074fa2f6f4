#pragma once
// The RandR side of X11Displays: one xcb connection, the registry of the
// monitors this process made, and the configuration steps (modes, CRTC,
// screen size, monitor entry). Every public method takes `mutex_`, so
// configuration sequences from different threads never interleave. Internal
// to the Linux displays implementation.

#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/Displays.h"
#include "platform/linux/DisplaysX11.h"
#include "platform/linux/DisplaysX11Timing.h"

namespace tavelo::platform::linux {

class X11Displays::Core {
 public:
  static std::shared_ptr<Core> connect(const std::string& displayName);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  int scaleFactor() const { return scale_; }

  // Picks the output (or the fallback) for a new monitor; 0 when neither exists.
  uint32_t reserve(const VirtualDisplayDescriptor& descriptor);
  bool apply(uint32_t id, const VirtualDisplaySettings& settings);
  void release(uint32_t id);

  std::optional<std::vector<DisplayMode>> modes(uint32_t id);
  int32_t setMode(uint32_t id, uint64_t handle);
  Rect bounds(uint32_t id);

  // Called by the watcher after RandR notifications: reports every live
  // monitor that the desktop has ended and that has not been reported yet,
  // and moves the monitor entry of one that the desktop has moved.
  void desktopChanged();

 private:
  struct Mode {
    ModeRequest points;
    ModeTiming timing;        // pixels: points times the scale factor
    xcb_randr_mode_t id = 0;  // 0 for the fallback, which has no RandR modes
  };
  struct Monitor {
    uint32_t id = 0;
    bool fallback = false;
    xcb_randr_output_t output = 0;
    xcb_randr_crtc_t crtc = 0;
    xcb_atom_t nameAtom = 0;
    VirtualDisplayDescriptor descriptor;
    bool hiDPI = false;
    std::vector<Mode> modes;
    size_t current = 0;
    int x = 0;
    int y = 0;
    Rect entry;  // where the monitor entry says the monitor is
    bool active = false;
    bool terminated = false;
  };
  struct Extent {
    int right = 0;
    int bottom = 0;
  };

  Core(xcb_connection_t* connection, xcb_window_t root);

  std::shared_ptr<Monitor> find(uint32_t id) const;
  std::optional<xcb_randr_output_t> freeOutput(xcb_randr_crtc_t* crtc);
  Extent othersExtent(const Monitor* except);
  bool resizeScreen(int width, int height);
  int32_t showAt(Monitor& m, size_t modeIndex);
  bool createModes(Monitor& m);
  void updateMonitorEntry(Monitor& m, Rect at);
  std::optional<Rect> outputGeometry(xcb_randr_output_t output);
  bool monitorListed(xcb_atom_t name);
  void removeFromDesktop(Monitor& m);
  int readScaleFactor();

  static constexpr uint32_t kFallbackBit = 0x80000000u;

  xcb_connection_t* connection_;
  xcb_window_t root_;
  int scale_ = 1;
  double pixelsPerMillimeter_ = 96.0 / 25.4;
  mutable std::mutex mutex_;
  std::map<uint32_t, std::shared_ptr<Monitor>> live_;
};

}  // namespace tavelo::platform::linux
