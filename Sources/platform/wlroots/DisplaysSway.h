#pragma once
// Virtual monitors on sway (and other wlroots compositors that speak sway's
// IPC), through its IPC: `create_output` adds an output HEADLESS-N (any
// mode; headless outputs list none), `output HEADLESS-N mode WxH@60Hz
// position X Y scale S` gives it each mode. create_output does not say which
// name it made: the output lists before and after tell.
//
// Modes and density: the modes are exactly the ones asked for, each at
// single density (W x H pixels at scale 1) and, with hiDPI, a second time at
// double density (2W x 2H pixels at scale 2); either is W x H points in the
// layout, which is in points. The monitor stands to the right of the rest of
// the desktop, top edge at 0.
//
// Letting go of a monitor: sway 1.7 cannot remove a created output (see
// SwayOutputs.h). A newer sway's `output NAME unplug` is tried first; where
// sway does not know it the output is parked, and the next monitor takes a
// parked output again, so that restarts do not pile up outputs. Display IDs
// are this object's own numbers (1, 2, ...).
//
// When the output goes away by itself (unplugged from outside, sway ended)
// the descriptor's onTermination is posted to its queue, once, as soon as a
// call of this object finds it gone; its bounds are then empty.
//
// Thread-safe: one lock around the registry; sway is asked outside it.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Capture.h"
#include "platform/Displays.h"
#include "platform/wlroots/SwayIpc.h"
#include "platform/wlroots/SwayOutputs.h"

namespace tavelo::platform::wlroots {

class SwayDisplays final : public Displays, public std::enable_shared_from_this<SwayDisplays> {
 public:
  // `ipc` null: creation always fails.
  static std::shared_ptr<SwayDisplays> create(std::shared_ptr<SwayIpc> ipc);

  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;
  std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t displayID) override;
  // 0 when the output shows the mode, 1 when sway refused it or did not show
  // it in time, -1 for an unknown display or mode.
  int32_t setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
  Rect bounds(uint32_t displayID) override;

  // What this backend's capture and events use of a monitor.
  struct Target {
    std::string name;  // the output's name, as wl_output names it too
    Rect bounds;
    int pixelWidth = 0;
    int pixelHeight = 0;
  };
  std::optional<Target> target(uint32_t displayID);
  std::optional<Target> targetAt(double x, double y);
  // Our monitors that are on the desktop, in pixels.
  std::vector<CaptureDisplay> capturable();

  bool apply(uint32_t displayID, const VirtualDisplaySettings& settings);
  void release(uint32_t displayID);

 private:
  struct Monitor {
    std::string name;
    std::vector<DisplayMode> modes;
    bool applied = false;
    bool gone = false;
    DispatchQueuePtr queue;
    std::function<void()> onTermination;
  };

  explicit SwayDisplays(std::shared_ptr<SwayIpc> ipc) : ipc_(std::move(ipc)) {}
  // sway's outputs; nullopt when it did not answer.
  std::optional<std::vector<SwayOutput>> listing();
  std::vector<SwayOutput> outputs();
  // The outputs, with every monitor of ours that is no longer among them
  // reported gone: when sway listed them without it, or when no sway is
  // there any more (a sway that is only slow to answer loses nothing).
  std::vector<SwayOutput> outputsNoticingLoss();
  // Asks sway for a new output and returns its name, or a parked one.
  std::optional<std::string> takeOutput();
  bool showMode(const std::string& name, const DisplayMode& mode);

  std::shared_ptr<SwayIpc> ipc_;
  std::mutex mutex_;
  // Serialises the making of outputs: two at once could not tell theirs apart.
  std::mutex creating_;
  std::map<uint32_t, Monitor> monitors_;
  uint32_t nextID_ = 1;
};

}  // namespace tavelo::platform::wlroots
