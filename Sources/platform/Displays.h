#pragma once
// The displays job of the platform layer: virtual monitors that the program
// creates and owns, their display modes, and the rectangle of any display in
// the global display space (origin top left, y growing downwards, in points).
//
// A VirtualDisplay exists on the desktop exactly as long as its object lives:
// destroying it removes the monitor. When the system ends the monitor by
// itself (the user switches it off in the desktop's display settings), the
// descriptor's onTermination runs once on the descriptor's queue; the object
// stays valid and still has to be destroyed by its owner.
//
// Every method of Displays and VirtualDisplay is callable from any thread;
// implementations lock what they share. A VirtualDisplay must not outlive the
// Displays that made it. Making a monitor, applying its settings, switching
// its mode and destroying it may wait for the desktop (a compositor shows a
// new layout a tenth of a second and more later): the program does all four
// on the displays queue, never on main (see monitor/ScreenKeeper.h); bounds
// and unitsPerPoint wait for no change to show and are asked from any queue.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"

namespace tavelo::platform {

struct Rect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const Rect&) const = default;
};

// What a virtual monitor is before it exists.
struct VirtualDisplayDescriptor {
  DispatchQueuePtr queue;  // where onTermination runs
  std::string name;
  uint32_t maxPixelsWide = 0;
  uint32_t maxPixelsHigh = 0;
  double widthMillimeters = 0;
  double heightMillimeters = 0;
  uint32_t serialNum = 0;
  std::function<void()> onTermination;
};

// One mode offered to a virtual monitor, in points.
struct ModeRequest {
  int64_t width = 0;
  int64_t height = 0;
  double refreshRate = 0;
};

struct VirtualDisplaySettings {
  // Every mode is also offered at twice the pixel density.
  bool hiDPI = false;
  std::vector<ModeRequest> modes;
};

// One mode of a display as listed: size in points and width in pixels (twice
// the point width for a double-density mode). `handle` identifies the mode to
// setDisplayMode and means nothing else.
struct DisplayMode {
  int64_t width = 0;
  int64_t height = 0;
  int64_t pixelWidth = 0;
  double refreshRate = 0;
  uint64_t handle = 0;
};

class VirtualDisplay {
 public:
  virtual ~VirtualDisplay() = default;
  // Gives the monitor its modes (and switches it on at one of them). True on
  // success.
  virtual bool applySettings(const VirtualDisplaySettings& settings) = 0;
  // Non-zero for a working monitor: the identifier the other calls take.
  virtual uint32_t displayID() const = 0;
};

class Displays {
 public:
  virtual ~Displays() = default;

  // A new virtual monitor, or nullptr when the platform cannot make one.
  virtual std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) = 0;

  // Every mode of the display, double-density duplicates included, in the
  // platform's order; nullopt when the list cannot be had.
  virtual std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t displayID) = 0;

  // Switches the display to `mode` (one that copyAllDisplayModes listed).
  // 0 on success; any other value is the platform's status code.
  virtual int32_t setDisplayMode(uint32_t displayID, const DisplayMode& mode) = 0;

  // The display's rectangle; an empty rectangle for an unknown display.
  virtual Rect bounds(uint32_t displayID) = 0;
  // How many units of the global display space make one point of the
  // display's clients (2 on a monitor of scale 2 where the space is in
  // pixels, as GNOME's physical layout is); 1 where the space is in points,
  // and for an unknown display.
  virtual double unitsPerPoint(uint32_t /*displayID*/) { return 1; }
};

}  // namespace tavelo::platform
