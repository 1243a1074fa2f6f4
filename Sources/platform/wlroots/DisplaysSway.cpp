/*
 * Turns outputs of sway into virtual monitors and answers where they are and what can be captured.
 * createVirtualDisplay() takes over a parked output or has sway create one and files it in
 * monitors_ under an id; apply() gives it a mode, and until that succeeds the lookups do not show
 * it. Releasing the display unplugs or parks the output. The records are guarded by mutex_, which
 * is not held while sway is asked, so methods that need both look the id up, unlock, and then talk
 * to sway. Positions and sizes are read from sway on each query, and an applied output missing
 * from its answer is marked gone for good.
 */
#include "platform/wlroots/DisplaysSway.h"

#include <chrono>
#include <cmath>
#include <set>
#include <thread>

#include "base/Log.h"

namespace tavelo::platform::wlroots {
namespace {

using namespace std::chrono_literals;

// sway applies an output's mode before it answers; the listing may lag by a
// frame on a busy machine.
constexpr auto kShowDeadline = 10s;

// Output names go into sway's command language: only the plain ones sway
// itself gives (HEADLESS-2, DP-1, ...), never a word that could end the
// command and start another.
bool plainName(const std::string& name) {
  // An empty name would leave a gap in the command, so that sway would take the next word for the
  // output.
  if (name.empty() || name.size() > 64) return false;
  for (char c : name) {
    // Spelled-out ranges do not depend on the locale as isalnum would. "DP-1" passes, while
    // "DP-1;exit" fails at the semicolon.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_' || c == '.';
    if (!ok) return false;
  }
  return true;
}

// The caller's handle on one monitor. It holds the SwayDisplays by shared_ptr, so that the release
// in its destructor still finds it alive.
class SwayVirtualDisplay final : public VirtualDisplay {
 public:
  SwayVirtualDisplay(std::shared_ptr<SwayDisplays> owner, uint32_t id)
      : owner_(std::move(owner)), id_(id) {}
  ~SwayVirtualDisplay() override { owner_->release(id_); }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    return owner_->apply(id_, settings);
  }
  uint32_t displayID() const override { return id_; }

 private:
  std::shared_ptr<SwayDisplays> owner_;
  uint32_t id_;
};

}  // namespace

// Instances live in a shared_ptr because createVirtualDisplay() calls shared_from_this().
std::shared_ptr<SwayDisplays> SwayDisplays::create(std::shared_ptr<SwayIpc> ipc) {
  return std::shared_ptr<SwayDisplays>(new SwayDisplays(std::move(ipc)));
}

// nullopt means that there was no usable answer, which is not the same as an empty list:
// outputsNoticingLoss() must not take a failed request for vanished monitors.
std::optional<std::vector<SwayOutput>> SwayDisplays::listing() {
  if (!ipc_) return std::nullopt;
  auto reply = ipc_->request(SwayIpc::Message::getOutputs);
  if (!reply) return std::nullopt;
  return parseOutputs(*reply);
}

// Folds a failed request into an empty list, for callers that look for a particular output and
// treat both cases as "not found".
std::vector<SwayOutput> SwayDisplays::outputs() {
  auto list = listing();
  return list ? std::move(*list) : std::vector<SwayOutput>{};
}

// Lists the outputs and, as a side effect, reports monitors that vanished. A failed request to a
// sway that can still be reached changes nothing; if sway cannot be reached, the list counts as
// empty and each applied monitor as lost.
std::vector<SwayOutput> SwayDisplays::outputsNoticingLoss() {
  auto listed = listing();
  if (!listed && (!ipc_ || ipc_->reachable())) return {};
  auto list = listed ? std::move(*listed) : std::vector<SwayOutput>{};
  std::set<std::string> names;
  for (const auto& o : list) {
    // An output that is listed but switched off counts as lost too.
    if (o.active) names.insert(o.name);
  }
  std::vector<std::pair<DispatchQueuePtr, std::function<void()>>> reports;
  {
    std::lock_guard lock(mutex_);
    for (auto& [id, m] : monitors_) {
      // A monitor without a mode yet may rightly be inactive, so it is passed over. `gone` makes
      // sure the termination is reported once.
      if (m.gone || !m.applied || names.count(m.name)) continue;
      m.gone = true;
      if (m.queue && m.onTermination) reports.emplace_back(m.queue, m.onTermination);
    }
  }
  // Posted after the lock is released, so a report that calls back into this object does not meet
  // a held mutex_.
  for (auto& [queue, report] : reports) queue->async(report);
  return list;
}

std::optional<std::string> SwayDisplays::takeOutput() {
  // One creation at a time: the new output is recognised by its absence from the earlier listing,
  // and a second one created in between would blur that.
  std::lock_guard creating(creating_);
  auto before = outputs();
  std::set<std::string> ours;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : monitors_) ours.insert(m.name);
  }
  for (const auto& o : before) {
    // release() parks outputs that sway cannot remove, and taking one of those again keeps them
    // from piling up. Names in `ours` are skipped, as they already belong to a monitor.
    if (isParked(o) && !ours.count(o.name) && plainName(o.name)) {
      NSLog("Tavelo: memakai lagi output " + o.name + " yang ditinggalkan sebelumnya");
      return o.name;
    }
  }
  std::string error;
  if (!ipc_->command("create_output", &error)) {
    NSLog("Tavelo: sway tidak membuat output: " + error);
    return std::nullopt;
  }
  std::set<std::string> old;
  for (const auto& o : before) old.insert(o.name);
  // sway adds the output before it answers; one listing shows it.
  for (const auto& o : outputs()) {
    // If HEADLESS-1 was listed before and HEADLESS-1 and HEADLESS-2 are now, HEADLESS-2 is the new
    // one.
    if (!old.count(o.name) && isCreatedOutput(o) && plainName(o.name)) return o.name;
  }
  NSLog("Tavelo: output baru sway tidak terlihat");
  return std::nullopt;
}

std::unique_ptr<VirtualDisplay> SwayDisplays::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  if (!ipc_) return nullptr;
  auto name = takeOutput();
  if (!name) return nullptr;
  uint32_t id;
  {
    std::lock_guard lock(mutex_);
    // Ids count upwards, so a stale id of a released monitor finds nothing instead of the next
    // monitor.
    id = nextID_++;
    Monitor& m = monitors_[id];
    m.name = *name;
    m.queue = descriptor.queue;
    m.onTermination = descriptor.onTermination;
  }
  return std::make_unique<SwayVirtualDisplay>(shared_from_this(), id);
}

// Stores the list of modes and switches the output on with the first. One bad size refuses the
// whole list before anything is changed. With hiDPI a size of 1280x800 yields two modes: handle 1
// with 1280 pixels across and handle 2 with 2560.
bool SwayDisplays::apply(uint32_t id, const VirtualDisplaySettings& settings) {
  if (settings.modes.empty()) return false;
  std::vector<DisplayMode> modes;
  uint64_t handle = 1;
  for (const auto& r : settings.modes) {
    if (r.width <= 0 || r.height <= 0) return false;
    modes.push_back({r.width, r.height, r.width, r.refreshRate, handle++});
    if (settings.hiDPI) modes.push_back({r.width, r.height, 2 * r.width, r.refreshRate, handle++});
  }
  std::string name;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end()) return false;
    it->second.modes = modes;
    name = it->second.name;
  }
  // On at the first mode, as a new monitor of the desktop's would be.
  if (!showMode(name, modes.front())) return false;
  std::lock_guard lock(mutex_);
  // Looked up again because showMode() ran without the lock and can take seconds, in which the
  // monitor may have been released.
  auto it = monitors_.find(id);
  if (it == monitors_.end()) return false;
  it->second.applied = true;
  return true;
}

// Sends the mode to sway and blocks until a listing shows it or kShowDeadline has passed. Must be
// called without mutex_, which it takes itself.
bool SwayDisplays::showMode(const std::string& name, const DisplayMode& mode) {
  // A mode of 1280x800 with a pixelWidth of 2560 has density 2: sway gets the mode 2560x1600 and
  // scale 2, which leaves 1280x800 logical units.
  int density = mode.pixelWidth > mode.width ? 2 : 1;
  int64_t pw = mode.width * density, ph = mode.height * density;
  // sway is given whole hertz: 59.94 becomes 60, and so does a rate that is missing or negative.
  int hz = static_cast<int>(std::lround(mode.refreshRate > 0 ? mode.refreshRate : 60));
  // Not beside itself, nor beside one of ours that has no mode yet (sway
  // placed it where it liked).
  std::set<std::string> except{name};
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : monitors_) {
      if (!m.applied) except.insert(m.name);
    }
  }
  int x = desktopRightEdge(outputs(), except);
  std::string cmd = "output " + name + " mode " + std::to_string(pw) + "x" + std::to_string(ph) +
                    "@" + std::to_string(hz) + "Hz position " + std::to_string(x) + " 0 scale " +
                    std::to_string(density) + " transform normal";
  std::string error;
  if (!ipc_->command(cmd, &error)) {
    NSLog("Tavelo: sway menolak mode " + std::to_string(pw) + "x" + std::to_string(ph) + " untuk " +
          name + ": " + error);
    return false;
  }
  auto deadline = std::chrono::steady_clock::now() + kShowDeadline;
  while (true) {
    for (const auto& o : outputs()) {
      // Pixel size and logical size are both compared, because the first alone could match before
      // the scale has taken effect. The refresh rate is not checked.
      if (o.name == name && o.active && o.modeWidth == pw && o.modeHeight == ph &&
          o.width == mode.width && o.height == mode.height) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

std::optional<std::vector<DisplayMode>> SwayDisplays::copyAllDisplayModes(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = monitors_.find(id);
  if (it == monitors_.end() || !it->second.applied || it->second.gone) return std::nullopt;
  return it->second.modes;
}

// Returns 0 once the mode is shown, -1 for an unknown or lost monitor or an unknown handle, and 1
// if sway refused or did not show it in time.
int32_t SwayDisplays::setDisplayMode(uint32_t id, const DisplayMode& mode) {
  std::string name;
  std::optional<DisplayMode> chosen;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end() || it->second.gone) return -1;
    for (const auto& m : it->second.modes) {
      // Matched by handle alone: the sizes sent to sway come from the stored list, not from the
      // caller's copy.
      if (m.handle == mode.handle) chosen = m;
    }
    name = it->second.name;
  }
  if (!chosen) return -1;
  return showMode(name, *chosen) ? 0 : 1;
}

// Asks sway anew on each call for a known monitor, and may thereby report lost ones. The bounds
// are in logical units and the other size in pixels: at scale 2 a monitor has bounds of 1280x800
// and 2560x1600 pixels.
std::optional<SwayDisplays::Target> SwayDisplays::target(uint32_t id) {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end() || !it->second.applied || it->second.gone) return std::nullopt;
    name = it->second.name;
  }
  for (const auto& o : outputsNoticingLoss()) {
    if (o.name == name && o.active) {
      return Target{o.name, Rect{double(o.x), double(o.y), double(o.width), double(o.height)},
                    o.modeWidth, o.modeHeight};
    }
  }
  return std::nullopt;
}

std::optional<SwayDisplays::Target> SwayDisplays::targetAt(double x, double y) {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    // The ids are copied first because target() locks mutex_ itself.
    for (const auto& [id, m] : monitors_) ids.push_back(id);
  }
  for (uint32_t id : ids) {
    auto t = target(id);
    // Right and bottom edges are exclusive: a monitor at x 1920 with width 1280 ends before 3200,
    // so a neighbour starting there does not claim the same point.
    if (t && x >= t->bounds.x && y >= t->bounds.y && x < t->bounds.x + t->bounds.width &&
        y < t->bounds.y + t->bounds.height) {
      return t;
    }
  }
  return std::nullopt;
}

std::vector<CaptureDisplay> SwayDisplays::capturable() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : monitors_) ids.push_back(id);
  }
  std::vector<CaptureDisplay> out;
  for (uint32_t id : ids) {
    if (auto t = target(id)) {
      // The position is in logical units, the size in pixels.
      out.push_back({id, static_cast<int>(t->bounds.x), static_cast<int>(t->bounds.y),
                     t->pixelWidth, t->pixelHeight});
    }
  }
  return out;
}

// An empty rectangle stands for a monitor that is unknown, lost or without a mode.
Rect SwayDisplays::bounds(uint32_t id) {
  auto t = target(id);
  return t ? t->bounds : Rect{};
}

// The record is erased before sway is told, so the output's disappearance is not reported to the
// client as a loss. A second call for the same id does nothing.
void SwayDisplays::release(uint32_t id) {
  Monitor m;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end()) return;
    m = std::move(it->second);
    monitors_.erase(it);
  }
  // An output that is already gone needs no command.
  if (m.gone || !ipc_) return;
  // A sway that can remove the output does; sway 1.7 cannot (SwayOutputs.h).
  std::string error;
  if (ipc_->command("output " + m.name + " unplug", &error)) return;
  // A parked output stays in sway's listing, where a later takeOutput() can pick it up again.
  if (!ipc_->command(parkCommand(m.name), &error)) {
    NSLog("Tavelo: output " + m.name + " tidak bisa disingkirkan: " + error);
  }
}

}  // namespace tavelo::platform::wlroots
