/*
 * Keeps a registry of monitors in a State shared by SimDisplays and the display objects it hands
 * out. Creating a display adds an entry, applySettings stamps it with the clock's time, and from
 * then on its mode list is worked out afresh on each request, so a mode switch is checked against
 * what is on offer at that moment. Destroying the display object only marks its entry dead:
 * lookups skip it, while monitors() still shows it. Queue checks come before the mutex is taken.
 */
#include "platform/sim/DisplaysSim.h"

#include "base/QueueCheck.h"

namespace tavelo::platform::sim {

struct SimDisplays::State {
  std::shared_ptr<const Clock> clock;
  mutable std::mutex mutex;
  std::vector<Monitor> monitors;
  // 1 is the main display's ID. IDs are not reused, so a stale one cannot reach a newer monitor.
  uint32_t nextID = 2;
  double modesDelay = 0;
  CreateFailure failure = CreateFailure::none;
  bool modeListFails = false;
  int32_t modeStatus = 0;
  std::map<uint32_t, Rect> placed;
  std::map<uint32_t, double> unitsPerPoint;
  int createCalls = 0;
  std::vector<ModeSwitch> switches;
  // Set once, before any monitor is made.
  DispatchQueuePtr workQueue;
  std::function<void(const ModeSwitch&)> onModeSwitch;

  void checkWorkQueue(const char* function) const {
    if (workQueue) checkOnQueue(*workQueue, function, __FILE__, __LINE__);
  }

  // Call with the mutex held, and drop the pointer before releasing it: adding a monitor may move
  // the vector's elements.
  Monitor* find(uint32_t id) {
    for (auto& m : monitors) {
      if (m.id == id && m.alive) return &m;
    }
    return nullptr;
  }

  // What copyAllDisplayModes lists for `m` now.
  std::vector<DisplayMode> listed(const Monitor& m) const {
    std::vector<DisplayMode> out;
    // Settings applied at 10 s with a delay of 0.5 s give an empty list until the clock reads
    // 10.5.
    if (!m.settings || clock->uptime() < m.settingsAppliedAt + modesDelay) return out;
    uint64_t handle = 1;
    for (const auto& r : m.settings->modes) {
      // Two HiDPI modes get handles 1 and 2 for the first, 3 and 4 for the second. Without HiDPI
      // they get 1 and 3, so a single-density mode has the same handle either way.
      out.push_back({r.width, r.height, r.width, r.refreshRate, handle++});
      if (m.settings->hiDPI) out.push_back({r.width, r.height, 2 * r.width, r.refreshRate, handle});
      ++handle;
    }
    return out;
  }
};

namespace {

class SimVirtualDisplay final : public VirtualDisplay {
 public:
  // The failure is the one set at creation; a later setCreateFailure does not affect this display.
  SimVirtualDisplay(std::shared_ptr<SimDisplays::State> state, uint32_t id,
                    SimDisplays::CreateFailure failure)
      : state_(std::move(state)), id_(id), failure_(failure) {}
  ~SimVirtualDisplay() override {
    state_->checkWorkQueue(__func__);
    std::lock_guard lock(state_->mutex);
    if (auto* m = state_->find(id_)) m->alive = false;
  }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    state_->checkWorkQueue(__func__);
    if (failure_ == SimDisplays::CreateFailure::settingsRefused) return false;
    std::lock_guard lock(state_->mutex);
    auto* m = state_->find(id_);
    if (m == nullptr) return false;
    m->settings = settings;
    // Applying settings again restarts the wait for the modes.
    m->settingsAppliedAt = state_->clock->uptime();
    return true;
  }
  uint32_t displayID() const override {
    // Only the reported ID is 0: the monitor is registered under its real one, which monitors()
    // shows.
    return failure_ == SimDisplays::CreateFailure::noDisplayID ? 0 : id_;
  }

 private:
  std::shared_ptr<SimDisplays::State> state_;
  uint32_t id_;
  SimDisplays::CreateFailure failure_;
};

}  // namespace

SimDisplays::SimDisplays(std::shared_ptr<const Clock> clock) : state_(std::make_shared<State>()) {
  state_->clock = std::move(clock);
}

SimDisplays::~SimDisplays() = default;

// Written without the mutex, as checkWorkQueue reads it without, so call it before other threads
// use the displays.
void SimDisplays::confineWorkTo(DispatchQueuePtr queue) { state_->workQueue = std::move(queue); }

void SimDisplays::setOnModeSwitch(std::function<void(const ModeSwitch&)> hook) {
  std::lock_guard lock(state_->mutex);
  state_->onModeSwitch = std::move(hook);
}

void SimDisplays::setModesDelay(double seconds) {
  std::lock_guard lock(state_->mutex);
  state_->modesDelay = seconds;
}

void SimDisplays::setCreateFailure(CreateFailure failure) {
  std::lock_guard lock(state_->mutex);
  state_->failure = failure;
}

void SimDisplays::setModeListFails(bool fails) {
  std::lock_guard lock(state_->mutex);
  state_->modeListFails = fails;
}

void SimDisplays::setModeStatus(int32_t status) {
  std::lock_guard lock(state_->mutex);
  state_->modeStatus = status;
}

void SimDisplays::setBounds(uint32_t displayID, Rect rect) {
  std::lock_guard lock(state_->mutex);
  state_->placed[displayID] = rect;
}

void SimDisplays::setUnitsPerPoint(uint32_t displayID, double units) {
  std::lock_guard lock(state_->mutex);
  state_->unitsPerPoint[displayID] = units;
}

double SimDisplays::unitsPerPoint(uint32_t displayID) {
  std::lock_guard lock(state_->mutex);
  auto it = state_->unitsPerPoint.find(displayID);
  return it == state_->unitsPerPoint.end() ? 1 : it->second;
}

// Only delivers the notice: the monitor stays alive until its display object is destroyed. Unknown
// and removed IDs are ignored.
void SimDisplays::terminate(uint32_t displayID) {
  VirtualDisplayDescriptor d;
  {
    std::lock_guard lock(state_->mutex);
    auto* m = state_->find(displayID);
    if (m == nullptr) return;
    // Copied so that the lock can go first: without a queue the callback runs right here, and
    // destroying the display in it would lock the same mutex again.
    d = m->descriptor;
  }
  if (!d.onTermination) return;
  if (d.queue) {
    d.queue->async(d.onTermination);
  } else {
    d.onTermination();
  }
}

std::vector<SimDisplays::Monitor> SimDisplays::monitors() const {
  std::lock_guard lock(state_->mutex);
  return state_->monitors;
}

size_t SimDisplays::liveCount() const {
  std::lock_guard lock(state_->mutex);
  size_t n = 0;
  for (const auto& m : state_->monitors) n += m.alive ? 1 : 0;
  return n;
}

int SimDisplays::createCalls() const {
  std::lock_guard lock(state_->mutex);
  return state_->createCalls;
}

std::vector<SimDisplays::ModeSwitch> SimDisplays::modeSwitches() const {
  std::lock_guard lock(state_->mutex);
  return state_->switches;
}

std::unique_ptr<VirtualDisplay> SimDisplays::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  state_->checkWorkQueue(__func__);
  std::lock_guard lock(state_->mutex);
  ++state_->createCalls;
  // Such a call is counted but uses up no ID and leaves no entry; the other two failures still
  // register a monitor.
  if (state_->failure == CreateFailure::noDisplay) return nullptr;
  Monitor m;
  m.id = state_->nextID++;
  m.descriptor = descriptor;
  state_->monitors.push_back(m);
  return std::make_unique<SimVirtualDisplay>(state_, m.id, state_->failure);
}

// nullopt means a scripted failure or an ID with no live monitor, the main display included; an
// empty list means the modes are not on offer yet.
std::optional<std::vector<DisplayMode>> SimDisplays::copyAllDisplayModes(uint32_t displayID) {
  state_->checkWorkQueue(__func__);
  std::lock_guard lock(state_->mutex);
  if (state_->modeListFails) return std::nullopt;
  auto* m = state_->find(displayID);
  if (m == nullptr) return std::nullopt;
  return state_->listed(*m);
}

int32_t SimDisplays::setDisplayMode(uint32_t displayID, const DisplayMode& mode) {
  state_->checkWorkQueue(__func__);
  std::unique_lock lock(state_->mutex);
  int32_t status = -1;
  if (auto* m = state_->find(displayID)) {
    for (const auto& offered : state_->listed(*m)) {
      // Both must match, so a mode kept from before the settings changed is refused with -1 if its
      // handle now stands for another pixel width.
      if (offered.handle == mode.handle && offered.pixelWidth == mode.pixelWidth) {
        status = state_->modeStatus;
        if (status == 0) m->currentMode = offered;
        break;
      }
    }
  }
  // Failed attempts are recorded too, and the hook below also runs for them.
  state_->switches.push_back({displayID, mode, status});
  ModeSwitch made{displayID, mode, status};
  std::function<void(const ModeSwitch&)> hook = state_->onModeSwitch;
  lock.unlock();
  // Outside the lock: what the test does meanwhile may ask the displays again.
  if (hook) hook(made);
  return status;
}

Rect SimDisplays::bounds(uint32_t displayID) {
  std::lock_guard lock(state_->mutex);
  // A rectangle set by the test wins over everything, also for the main display and for removed
  // monitors.
  if (auto it = state_->placed.find(displayID); it != state_->placed.end()) return it->second;
  if (displayID == kMainDisplayID) return {0, 0, 1920, 1080};
  auto* m = state_->find(displayID);
  if (m == nullptr || !m->settings || m->settings->modes.empty()) return {};
  if (m->currentMode) {
    // Points, not pixels: a 1280 x 720 mode with pixel width 2560 still gives 1280 x 720. Monitors
    // not placed by setBounds share this origin, so a test that needs two apart must place them.
    return {1920, 0, static_cast<double>(m->currentMode->width),
            static_cast<double>(m->currentMode->height)};
  }
  const auto& first = m->settings->modes.front();
  return {1920, 0, static_cast<double>(first.width), static_cast<double>(first.height)};
}

}  // namespace tavelo::platform::sim
