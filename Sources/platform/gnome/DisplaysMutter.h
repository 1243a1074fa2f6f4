#pragma once
// Virtual monitors on GNOME's compositor, through Mutter's D-Bus services.
//
// A virtual monitor is a MutterSession (RemoteDesktop + linked ScreenCast +
// RecordVirtual) together with the PipeWire consumer of its stream: Mutter
// gives the monitor the size the consumer asks for, so the display, its
// capture stream and its input target are one object here, found by display
// ID by the capture and events of this backend. applySettings connects the
// consumer at the first mode's size and waits (bounded) until DisplayConfig
// lists the new monitor ("Meta-N"), at scale 1; setDisplayMode renegotiates
// the stream's size and waits until the monitor has the new mode and scale.
// Display IDs are this object's own numbers (1, 2, ...); Mutter has none.
//
// Modes and density: the modes are exactly the ones asked for, each at
// single density (pixel width W) and, with hiDPI, a second time at double
// density (pixel width 2W). A mode of W x H points at density d is a stream
// of dW x dH pixels, and the monitor's scale is set to d through
// DisplayConfig (ApplyMonitorsConfig, temporary), so that what is drawn on
// it has the size of W x H points. Mutter refuses a scale that leaves the
// monitor too small in points (Mutter 43: under 800 x 480 points of area,
// "Scale 2 not valid for resolution 1200x800"); the mode then holds as on
// X11, W x H pixels at scale 1, with one log line, and later switches to it
// ask no more. Mutter may configure the monitors once more on its own a
// moment after a mode change, with scales of its choosing: a scale it took
// back within kUsersScaleAfter of the layout showing ours is set again, at
// most three times per switch. A change later than that is the user's own
// choice in the settings and stands until Tavelo sets the next mode. Bounds are
// DisplayConfig's rectangle of the monitor in the global layout: in points
// in the logical layout (GNOME with fractional scaling), in pixels in the
// physical one (GNOME's default).
//
// When Mutter ends a session by itself (its stream was destroyed, the user
// stopped the sharing) the descriptor's onTermination is posted to its queue,
// once, and the monitor is gone from the desktop: from then on its bounds are
// empty and it is no target, whatever layout this object last saw; the
// object stays valid.
//
// Thread-safe: one lock around the registry; the waits for Mutter happen
// outside it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/Capture.h"
#include "platform/Displays.h"
#include "platform/Events.h"
#include "platform/gnome/MutterBus.h"
#include "platform/gnome/MutterLayout.h"

namespace tavelo::platform::gnome {

class MutterSession;
class PipeWireConsumer;

class MutterDisplays final : public Displays, public std::enable_shared_from_this<MutterDisplays> {
 public:
  // `bus` null: creation always fails.
  static std::shared_ptr<MutterDisplays> create(std::shared_ptr<MutterBus> bus);
  ~MutterDisplays() override;

  std::unique_ptr<VirtualDisplay> createVirtualDisplay(
      const VirtualDisplayDescriptor& descriptor) override;
  std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t displayID) override;
  // 0 when the monitor shows the mode (at single density where Mutter
  // refused the double one), 1 when it did not take it in time, -1 for an
  // unknown display or mode.
  int32_t setDisplayMode(uint32_t displayID, const DisplayMode& mode) override;
  Rect bounds(uint32_t displayID) override;
  double unitsPerPoint(uint32_t displayID) override;

  // What this backend's capture and events use of a monitor.
  struct Target {
    std::shared_ptr<MutterSession> session;
    std::shared_ptr<PipeWireConsumer> consumer;
    Rect bounds;
    int pixelWidth = 0;
    int pixelHeight = 0;
    double scale = 1;
    // Units of the global layout per point a client of the monitor draws
    // in: the scale in the physical layout, 1 in the logical one.
    double unitsPerPoint() const { return pixelWidth > 0 ? bounds.width * scale / pixelWidth : 1; }
  };
  std::optional<Target> target(uint32_t displayID);
  // The monitor of ours whose bounds hold `point`.
  std::optional<Target> targetAt(Point point);
  // As target() and targetAt(), with the monitor's state asked of Mutter now
  // (one D-Bus round trip, under no lock) rather than the layout last seen,
  // which on a busy machine trails Mutter by a round trip or more: right
  // after a mode switch Mutter may take a scale back and be given it again.
  // The last layout seen when Mutter does not answer.
  std::optional<Target> liveTarget(uint32_t displayID);
  std::optional<Target> liveTargetAt(Point point);
  // Our monitors that are on the desktop, in pixels.
  std::vector<CaptureDisplay> capturable();

  void release(uint32_t displayID);
  bool apply(uint32_t displayID, const VirtualDisplaySettings& settings);

 private:
  // The end of a monitor as the desktop reports it, from the bus or the
  // PipeWire thread. Kept apart from this object so that a report never has
  // to hold it (its last owner must not let go on one of those threads).
  struct Termination {
    std::atomic<bool> fired{false};
    DispatchQueuePtr queue;
    std::function<void()> onTermination;
    void fire();
  };

  struct Monitor {
    std::shared_ptr<MutterSession> session;
    std::shared_ptr<PipeWireConsumer> consumer;
    std::string connector;
    std::vector<DisplayMode> modes;
    bool applied = false;
    std::shared_ptr<Termination> termination;
    // Point sizes whose double density Mutter refused.
    std::set<std::pair<int64_t, int64_t>> singleOnly;
    // The scale Mutter took for the mode of these pixels (0: none), and how
    // often it was set again since.
    int wantedWidth = 0;
    int wantedHeight = 0;
    double wantedScale = 0;
    int rescales = 0;
    // When the layout first showed that scale; a change after
    // kUsersScaleAfter from then is the user's.
    std::optional<std::chrono::steady_clock::time_point> scaleShownAt;
  };

  explicit MutterDisplays(std::shared_ptr<MutterBus> bus) : bus_(std::move(bus)) {}

 public:
  // Mutter takes a scale back only a moment after a mode change; a change
  // of the scale this long after the layout showed ours comes from the user
  // (GNOME's display settings) and is kept until the next mode Tavelo sets.
  // On a busy machine (a load average of 60) Mutter's own second
  // configuration came more than 3 s after ours showed.
  static constexpr std::chrono::seconds kUsersScaleAfter{10};

 private:
  // Asks Mutter for the layout and keeps it (unless a newer look was kept
  // first); what Mutter said, or nothing. Under no lock.
  std::optional<std::map<std::string, MutterMonitorState>> lookNow();
  // lookNow(), then a scale Mutter took back is set again. Under no lock.
  void refreshLayout();
  // Under mutex_, after layout_ changed.
  void noteScalesShown();
  // The stream at `width` x `height` pixels, then the monitor at `scale`:
  // late when the monitor did not take them in time, refused (Mutter's
  // answer in `error`) when Mutter would not set the scale. Under no lock.
  enum class Shown { yes, late, refused };
  Shown showAt(uint32_t id, const std::shared_ptr<PipeWireConsumer>& consumer,
               const std::string& connector, int width, int height, double scale,
               std::string& error);
  // How a scale request ended: set, refused by Mutter (its answer in
  // `error`), or not yet when the deadline came first.
  enum class ScaleSet { applied, refused, late };
  // Sets the scale of `connector`'s logical monitor once Mutter's own state
  // shows it at `width` x `height` pixels (at any size when 0). A busy
  // Mutter answers some requests for a moment only: a configuration changed
  // under the request ("stale"), no reply in time, a state still at the size
  // before. Those are asked again until `deadline` (at least twice); only
  // Mutter's own refusal of a request at the right size is a refusal, since
  // the caller keeps it for good. Under no lock.
  ScaleSet setScale(const std::string& connector, double scale, int width, int height,
                    std::chrono::steady_clock::time_point deadline, std::string& error);
  // Waits (bounded) until `ready` holds for the layout; under no lock.
  bool waitForLayout(
      const std::function<bool(const std::map<std::string, MutterMonitorState>&)>& ready,
      int timeoutMs);

  std::shared_ptr<MutterBus> bus_;
  std::mutex mutex_;
  std::condition_variable layoutChanged_;
  std::map<std::string, MutterMonitorState> layout_;
  std::atomic<uint64_t> layoutAsked_{0};
  uint64_t layoutStored_ = 0;  // under mutex_
  std::map<uint32_t, Monitor> monitors_;
  uint32_t nextID_ = 1;
};

}  // namespace tavelo::platform::gnome
