#pragma once
// Virtual monitors on the running X server, through RandR.
//
// A virtual monitor is a free RandR output that takes new modes (the dummy
// driver's DUMMY1..DUMMY15, the Intel driver's VIRTUAL1..): it gets the
// requested modes, is switched on to the right of every other monitor (the
// screen grows), and appears in the RandR monitor list under the descriptor's
// name with the descriptor's physical size. Its display ID is the output's
// XID. Where the server has no such output, the monitor is a RandR monitor
// of that name over a region added to the right of an enlarged screen (no
// output shows it, but windows can go there and capture can read it); its ID
// is the name's atom with the top bit set, which no XID has. Where neither is
// possible (Xwayland, Xvfb: no resizable screen), createVirtualDisplay returns
// nullptr. Destroying the monitor switches the output off, deletes the modes
// and the monitor entry and shrinks the screen back.
//
// Density. X11 draws every monitor at the desktop's one scale factor (Xft.dpi
// / 96, rounded, at least 1): a monitor cannot have a density of its own. So
// a mode of W x H points is always a RandR mode of W*s x H*s pixels, s the
// desktop's scale factor, and with hiDPI on it is listed twice, as macOS lists
// a HiDPI mode and its low-resolution duplicate: once at pixel width W
// (single density) and once at pixel width 2W (double density), both the same
// RandR mode. On a 1x desktop "besar" (540 points) is then a 1170x540-pixel
// output and shows the largest text, "luas" (1080 points) is 2340x1080 and
// gives the most room, and every preset finds its listed mode on the first
// try. The two smaller presets lose only sharpness against macOS: the phone
// gets W x H pixels instead of 2W x 2H.
//
// The desktop's end of a monitor (someone switches the output off, or deletes
// the monitor entry of the fallback) is watched on a thread of this object
// with a connection of its own; it posts the descriptor's onTermination to the
// descriptor's queue once per monitor; an ended output also leaves the
// monitor list, so that nothing places windows on a monitor that is off.
// applySettings succeeds at most once per monitor.
//
// Thread-safe: every call takes one lock, so configuration sequences never
// interleave. Bounds are in the X screen's pixels, which are the global
// display space's points on X11.
//
// Status codes of setDisplayMode: 0 success; 1..3 the RandR SetCrtcConfig
// status (invalid configuration time, invalid time, failed; failed also when
// the screen cannot grow to hold the mode); 256 + the X
// error code when a request failed; -1 for an unknown display or mode.

#include <memory>
#include <string>

#include "platform/Displays.h"

namespace tavelo::platform::linux {

class X11Watcher;

class X11Displays final : public Displays {
 public:
  // Connects to `displayName` (empty: $DISPLAY). A failed connection leaves an
  // object whose createVirtualDisplay returns nullptr.
  explicit X11Displays(const std::string& displayName = {});
  ~X11Displays() override;

  bool connected() const;
  // The desktop's scale factor that modes are made with.
  int scaleFactor() const;

  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;
  std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t displayID) override;
  int32_t setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
  Rect bounds(uint32_t displayID) override;

  class Core;

 private:
  std::shared_ptr<Core> core_;
  std::unique_ptr<X11Watcher> watcher_;
};

}  // namespace tavelo::platform::linux
