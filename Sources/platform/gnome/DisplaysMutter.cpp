#include "platform/gnome/DisplaysMutter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

#include "base/Log.h"
#include "platform/gnome/MutterCurrentState.h"
#include "platform/gnome/MutterMonitorsConfig.h"
#include "platform/gnome/MutterSession.h"
#include "platform/gnome/PipeWireConsumer.h"

namespace tavelo::platform::gnome {
namespace {

constexpr int kAppearMs = 5000;
constexpr int kModeSwitchMs = 3000;
constexpr int kGoneMs = 3000;
// How often a scale Mutter took back is set again, per mode switch.
constexpr int kRescales = 3;

const char* const kDisplayConfigPath = "/org/gnome/Mutter/DisplayConfig";
const char* const kDisplayConfigInterface = "org.gnome.Mutter.DisplayConfig";

// Mutter's scales are the doubles it was given or computed itself.
bool sameScale(double a, double b) { return std::abs(a - b) < 0.01; }

// The monitor as its owner holds it; destroying it takes it off the desktop.
class MutterVirtualDisplay final : public VirtualDisplay {
 public:
  MutterVirtualDisplay(std::shared_ptr<MutterDisplays> displays, uint32_t id)
      : displays_(std::move(displays)), id_(id) {}
  ~MutterVirtualDisplay() override { displays_->release(id_); }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    return displays_->apply(id_, settings);
  }
  uint32_t displayID() const override { return id_; }

 private:
  std::shared_ptr<MutterDisplays> displays_;
  uint32_t id_;
};

}  // namespace

std::shared_ptr<MutterDisplays> MutterDisplays::create(std::shared_ptr<MutterBus> bus) {
  std::shared_ptr<MutterDisplays> displays(new MutterDisplays(std::move(bus)));
  if (displays->bus_) {
    std::weak_ptr<MutterDisplays> weak = displays;
    displays->bus_->onMonitorsChanged([weak] {
      if (auto self = weak.lock()) self->refreshLayout();
    });
    displays->refreshLayout();
  }
  return displays;
}

MutterDisplays::~MutterDisplays() {
  if (bus_) bus_->onMonitorsChanged(nullptr);
}

std::optional<std::map<std::string, MutterMonitorState>> MutterDisplays::lookNow() {
  // Looks are asked for from the bus thread and from waiting callers at
  // once; a reply to an older question must not overwrite a newer one.
  uint64_t asked = ++layoutAsked_;
  std::string error;
  Variant reply = bus_->call(kDisplayConfigName, kDisplayConfigPath, kDisplayConfigInterface,
                             "GetCurrentState", nullptr, error);
  if (!reply) return std::nullopt;
  auto layout = parseCurrentState(reply.get());
  std::lock_guard lock(mutex_);
  if (asked >= layoutStored_) {
    layoutStored_ = asked;
    layout_ = layout;
    noteScalesShown();
    layoutChanged_.notify_all();
  }
  return layout;
}

// The first look of any caller that shows a monitor at the scale we set
// starts the time after which a change of it is the user's: on a busy
// machine the MonitorsChanged behind it may be handled seconds later.
void MutterDisplays::noteScalesShown() {
  const auto now = std::chrono::steady_clock::now();
  for (auto& [id, m] : monitors_) {
    if (m.wantedScale <= 0 || m.scaleShownAt) continue;
    auto at = layout_.find(m.connector);
    if (at != layout_.end() && at->second.pixelWidth == m.wantedWidth &&
        at->second.pixelHeight == m.wantedHeight && sameScale(at->second.scale, m.wantedScale)) {
      m.scaleShownAt = now;
    }
  }
}

void MutterDisplays::refreshLayout() {
  if (!lookNow()) return;
  struct Rescale {
    std::string connector;
    double scale;
    int width, height;
  };
  std::vector<Rescale> rescale;
  {
    std::lock_guard lock(mutex_);
    // Mutter sometimes configures the monitors once more a moment after a
    // mode change, with its own scales, after ours was applied (seen on a
    // busy machine, Mutter 43): set ours again, a few times at most. A
    // change long after ours was shown is the user's, in GNOME's display
    // settings: it stays, and ours is not wanted again until the next mode.
    const auto now = std::chrono::steady_clock::now();
    for (auto& [id, m] : monitors_) {
      auto at = layout_.find(m.connector);
      if (m.wantedScale <= 0 || at == layout_.end() || at->second.pixelWidth != m.wantedWidth ||
          at->second.pixelHeight != m.wantedHeight) {
        continue;
      }
      if (sameScale(at->second.scale, m.wantedScale)) {
        if (!m.scaleShownAt) m.scaleShownAt = now;
        continue;
      }
      if (m.scaleShownAt && now - *m.scaleShownAt >= kUsersScaleAfter) {
        m.wantedScale = 0;
        continue;
      }
      if (m.rescales >= kRescales) continue;
      ++m.rescales;
      rescale.push_back({m.connector, m.wantedScale, m.wantedWidth, m.wantedHeight});
    }
  }
  bool rescaled = false;
  for (const auto& r : rescale) {
    std::string ignored;
    rescaled = setScale(r.connector, r.scale, r.width, r.height, std::chrono::steady_clock::now(),
                        ignored) == ScaleSet::applied ||
               rescaled;
  }
  // Mutter has the scale once its reply is here: look at once rather than
  // after the MonitorsChanged queued behind this call.
  if (rescaled) lookNow();
}

bool MutterDisplays::waitForLayout(
    const std::function<bool(const std::map<std::string, MutterMonitorState>&)>& ready,
    int timeoutMs) {
  // MonitorsChanged refreshes the layout; ask again now and then as well, in
  // case the signal came before we looked.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (true) {
    {
      std::unique_lock lock(mutex_);
      if (ready(layout_)) return true;
      if (layoutChanged_.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return ready(layout_); })) {
        return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    refreshLayout();
  }
}

std::unique_ptr<VirtualDisplay> MutterDisplays::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  if (!bus_) return nullptr;
  uint32_t id = 0;
  {
    std::lock_guard lock(mutex_);
    id = nextID_++;
  }
  auto termination = std::make_shared<Termination>();
  termination->queue = descriptor.queue;
  termination->onTermination = descriptor.onTermination;
  std::string error;
  auto session = MutterSession::open(
      bus_, [termination] { termination->fire(); }, error);
  if (!session) return nullptr;
  {
    std::lock_guard lock(mutex_);
    Monitor& m = monitors_[id];
    m.session = std::move(session);
    m.termination = std::move(termination);
  }
  return std::make_unique<MutterVirtualDisplay>(shared_from_this(), id);
}

bool MutterDisplays::apply(uint32_t id, const VirtualDisplaySettings& settings) {
  std::shared_ptr<MutterSession> session;
  std::shared_ptr<Termination> termination;
  std::vector<DisplayMode> modes;
  for (const auto& r : settings.modes) {
    if (r.width <= 0 || r.height <= 0 || r.refreshRate <= 0 || r.width > 8192 || r.height > 8192) {
      return false;
    }
    auto handle = static_cast<uint64_t>(modes.size() + 1);
    modes.push_back({r.width, r.height, r.width, r.refreshRate, handle});
    if (settings.hiDPI)
      modes.push_back({r.width, r.height, 2 * r.width, r.refreshRate, handle + 1});
  }
  if (modes.empty()) return false;
  std::set<std::string> taken;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end() || it->second.applied || it->second.termination->fired) return false;
    it->second.applied = true;
    session = it->second.session;
    termination = it->second.termination;
    for (const auto& [connector, state] : layout_) taken.insert(connector);
    for (const auto& [otherID, other] : monitors_) taken.insert(other.connector);
  }
  int width = static_cast<int>(modes.front().width);
  int height = static_cast<int>(modes.front().height);
  std::string error;
  std::shared_ptr<PipeWireConsumer> consumer = PipeWireConsumer::connect(
      session->node(), width, height,
      {.onSize = {}, .onEnded = [termination] { termination->fire(); }}, error);
  if (!consumer) return false;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end()) return false;
    it->second.consumer = consumer;
    it->second.modes = modes;
  }
  std::string connector;
  bool appeared = waitForLayout(
      [&](const std::map<std::string, MutterMonitorState>& layout) {
        for (const auto& [name, state] : layout) {
          if (!taken.count(name) && state.pixelWidth == width && state.pixelHeight == height) {
            connector = name;
            return true;
          }
        }
        return false;
      },
      kAppearMs);
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (!appeared || it == monitors_.end()) return false;
    it->second.connector = connector;
    auto at = layout_.find(connector);
    if (at == layout_.end() || sameScale(at->second.scale, 1)) return true;
  }
  // The first mode is a single-density one: where Mutter chose another
  // scale by its own rules, ask for 1. A refusal leaves Mutter's choice.
  std::string ignored;
  if (setScale(connector, 1, 0, 0,
               std::chrono::steady_clock::now() + std::chrono::milliseconds(kModeSwitchMs),
               ignored) == ScaleSet::applied) {
    waitForLayout(
        [&](const auto& layout) {
          auto at = layout.find(connector);
          return at == layout.end() || sameScale(at->second.scale, 1);
        },
        kModeSwitchMs);
  }
  return true;
}

MutterDisplays::ScaleSet MutterDisplays::setScale(const std::string& connector, double scale,
                                                  int width, int height,
                                                  std::chrono::steady_clock::time_point deadline,
                                                  std::string& error) {
  for (int attempt = 0;; ++attempt) {
    error.clear();
    bool fromService = false;
    Variant state = bus_->call(kDisplayConfigName, kDisplayConfigPath, kDisplayConfigInterface,
                               "GetCurrentState", nullptr, error);
    if (state) {
      // The request names the configuration it is based on, each monitor at
      // its current mode: one read while the stream's new size is still on
      // its way would ask the scale of the size before.
      auto read = readCurrentState(state.get());
      const MutterCurrentMode* mode = nullptr;
      if (read) {
        auto at = read->currentModes.find(connector);
        if (at != read->currentModes.end()) mode = &at->second;
      }
      if (mode && width > 0 && (mode->width != width || mode->height != height)) {
        error = connector + " masih " + std::to_string(mode->width) + "x" +
                std::to_string(mode->height) + " di DisplayConfig";
      } else if (Variant request = monitorsConfigWithScale(state.get(), connector, scale);
                 !request) {
        error = connector + " tidak ada di DisplayConfig";
      } else if (bus_->call(kDisplayConfigName, kDisplayConfigPath, kDisplayConfigInterface,
                            "ApplyMonitorsConfig", request.get(), error, 5000, &fromService)) {
        return ScaleSet::applied;
      } else if (fromService && error.find("stale") == std::string::npos) {
        return ScaleSet::refused;
      }
    }
    if (attempt > 0 && std::chrono::steady_clock::now() >= deadline) return ScaleSet::late;
    // A moment for Mutter to settle, or for the layout we wait on to change.
    std::unique_lock lock(mutex_);
    layoutChanged_.wait_for(lock, std::chrono::milliseconds(attempt == 0 ? 0 : 50));
  }
}

MutterDisplays::Shown MutterDisplays::showAt(uint32_t id,
                                             const std::shared_ptr<PipeWireConsumer>& consumer,
                                             const std::string& connector, int width, int height,
                                             double scale, std::string& error) {
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end()) return Shown::late;
    // Not yet: only once Mutter has said yes is the scale ours to keep.
    it->second.wantedScale = 0;
  }
  auto sized = [&](const std::map<std::string, MutterMonitorState>& layout) {
    auto at = layout.find(connector);
    return at != layout.end() && at->second.pixelWidth == width && at->second.pixelHeight == height;
  };
  auto scaled = [&](const std::map<std::string, MutterMonitorState>& layout) {
    return sized(layout) && sameScale(layout.at(connector).scale, scale);
  };
  auto keep = [&] {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end()) return false;
    it->second.wantedWidth = width;
    it->second.wantedHeight = height;
    it->second.wantedScale = scale;
    it->second.rescales = 0;
    it->second.scaleShownAt.reset();
    if (scaled(layout_)) it->second.scaleShownAt = std::chrono::steady_clock::now();
    return true;
  };
  consumer->resize(width, height);
  if (!waitForLayout(sized, kModeSwitchMs)) return Shown::late;
  bool already = false;
  {
    std::lock_guard lock(mutex_);
    already = scaled(layout_);
  }
  if (already) return keep() ? Shown::yes : Shown::late;
  // Mutter gives a mode it makes the scale of its own rules (or keeps the
  // one before): set the one the density asks for.
  switch (setScale(connector, scale, width, height,
                   std::chrono::steady_clock::now() + std::chrono::milliseconds(kModeSwitchMs),
                   error)) {
    case ScaleSet::refused:
      return Shown::refused;
    case ScaleSet::late:
      return Shown::late;
    case ScaleSet::applied:
      break;
  }
  if (!keep()) return Shown::late;
  return waitForLayout(scaled, kModeSwitchMs) ? Shown::yes : Shown::late;
}

void MutterDisplays::Termination::fire() {
  if (fired.exchange(true)) return;
  if (queue && onTermination) queue->async(onTermination);
}

void MutterDisplays::release(uint32_t id) {
  Monitor m;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end()) return;
    m = std::move(it->second);
    monitors_.erase(it);
  }
  // The consumer first: its end is ours, not the desktop's.
  m.consumer.reset();
  if (m.session) m.session->close();
  if (!m.connector.empty()) {
    waitForLayout([&](const auto& layout) { return !layout.count(m.connector); }, kGoneMs);
  }
}

std::optional<std::vector<DisplayMode>> MutterDisplays::copyAllDisplayModes(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = monitors_.find(id);
  if (it == monitors_.end()) return std::nullopt;
  return it->second.modes;
}

int32_t MutterDisplays::setDisplayMode(uint32_t id, const DisplayMode& mode) {
  std::shared_ptr<PipeWireConsumer> consumer;
  std::string connector;
  int width = 0, height = 0, density = 1;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end() || !it->second.consumer || it->second.termination->fired) return -1;
    const DisplayMode* found = nullptr;
    for (const auto& m : it->second.modes) {
      if (m.handle == mode.handle) found = &m;
    }
    if (found == nullptr) return -1;
    consumer = it->second.consumer;
    connector = it->second.connector;
    width = static_cast<int>(found->width);
    height = static_cast<int>(found->height);
    density = static_cast<int>(std::max<int64_t>(1, found->pixelWidth / found->width));
    if (it->second.singleOnly.count({found->width, found->height})) density = 1;
  }
  std::string error;
  Shown shown = showAt(id, consumer, connector, density * width, density * height, density, error);
  if (shown == Shown::refused && density > 1) {
    NSLog("Tavelo: Mutter menolak skala " + std::to_string(density) + " (" + error + "), mode " +
          std::to_string(width) + "x" + std::to_string(height) + " dipakai pada skala 1");
    {
      std::lock_guard lock(mutex_);
      auto it = monitors_.find(id);
      if (it != monitors_.end()) it->second.singleOnly.insert({width, height});
    }
    shown = showAt(id, consumer, connector, width, height, 1, error);
  }
  // At single density the stream has the mode's size whatever the scale:
  // a refused 1 leaves Mutter's own, as before there was a scale to set.
  return shown == Shown::late ? 1 : 0;
}

Rect MutterDisplays::bounds(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = monitors_.find(id);
  // A monitor whose end was reported is off the desktop, even before
  // Mutter's new layout (a MonitorsChanged and a look) has reached us.
  if (it == monitors_.end() || it->second.connector.empty() || it->second.termination->fired) {
    return {};
  }
  auto at = layout_.find(it->second.connector);
  return at == layout_.end() ? Rect{} : at->second.bounds;
}

double MutterDisplays::unitsPerPoint(uint32_t id) {
  auto found = target(id);
  double perPoint = found ? found->unitsPerPoint() : 1;
  return perPoint > 0 ? perPoint : 1;
}

std::optional<MutterDisplays::Target> MutterDisplays::target(uint32_t id) {
  std::lock_guard lock(mutex_);
  auto it = monitors_.find(id);
  if (it == monitors_.end() || !it->second.consumer || it->second.termination->fired)
    return std::nullopt;
  auto at = layout_.find(it->second.connector);
  if (at == layout_.end()) return std::nullopt;
  return Target{it->second.session,    it->second.consumer,    at->second.bounds,
                at->second.pixelWidth, at->second.pixelHeight, at->second.scale};
}

std::optional<MutterDisplays::Target> MutterDisplays::liveTarget(uint32_t id) {
  std::string connector;
  {
    std::lock_guard lock(mutex_);
    auto it = monitors_.find(id);
    if (it == monitors_.end() || !it->second.consumer || it->second.termination->fired)
      return std::nullopt;
    connector = it->second.connector;
  }
  auto layout = lookNow();
  if (!layout) return target(id);
  auto at = layout->find(connector);
  std::lock_guard lock(mutex_);
  auto it = monitors_.find(id);
  if (at == layout->end() || it == monitors_.end() || it->second.termination->fired)
    return std::nullopt;
  return Target{it->second.session,    it->second.consumer,    at->second.bounds,
                at->second.pixelWidth, at->second.pixelHeight, at->second.scale};
}

std::optional<MutterDisplays::Target> MutterDisplays::liveTargetAt(Point p) {
  std::optional<uint32_t> found;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : monitors_) {
      auto at = layout_.find(m.connector);
      if (at == layout_.end() || m.termination->fired) continue;
      const Rect& b = at->second.bounds;
      if (p.x >= b.x && p.y >= b.y && p.x < b.x + b.width && p.y < b.y + b.height) found = id;
    }
  }
  return found ? liveTarget(*found) : std::nullopt;
}

std::optional<MutterDisplays::Target> MutterDisplays::targetAt(Point p) {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : monitors_) ids.push_back(id);
  }
  for (uint32_t id : ids) {
    auto t = target(id);
    if (t && p.x >= t->bounds.x && p.y >= t->bounds.y && p.x < t->bounds.x + t->bounds.width &&
        p.y < t->bounds.y + t->bounds.height) {
      return t;
    }
  }
  return std::nullopt;
}

std::vector<CaptureDisplay> MutterDisplays::capturable() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [id, m] : monitors_) ids.push_back(id);
  }
  std::vector<CaptureDisplay> out;
  for (uint32_t id : ids) {
    if (auto t = target(id)) {
      double s = t->bounds.width > 0 ? t->pixelWidth / t->bounds.width : 1;
      out.push_back({id, static_cast<int>(t->bounds.x * s), static_cast<int>(t->bounds.y * s),
                     t->pixelWidth, t->pixelHeight});
    }
  }
  return out;
}

}  // namespace tavelo::platform::gnome
