#include "platform/linux/DisplaysX11.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/linux/DisplaysX11Core.h"
#include "platform/linux/DisplaysX11Xcb.h"

namespace tavelo::platform::linux {
namespace {

// The monitor as its owner holds it; destroying it takes it off the desktop.
class X11VirtualDisplay final : public VirtualDisplay {
 public:
  X11VirtualDisplay(std::shared_ptr<X11Displays::Core> core, uint32_t id)
      : core_(std::move(core)), id_(id) {}
  ~X11VirtualDisplay() override { core_->release(id_); }
  bool applySettings(const VirtualDisplaySettings& settings) override {
    return core_->apply(id_, settings);
  }
  uint32_t displayID() const override { return id_; }

 private:
  std::shared_ptr<X11Displays::Core> core_;
  uint32_t id_;
};

}  // namespace

// Listens for RandR notifications on a connection of its own, so that the
// blocking wait never holds up the requests of the other threads, and asks the
// core to look for monitors that the desktop has ended.
class X11Watcher {
 public:
  X11Watcher(const std::string& displayName, std::shared_ptr<X11Displays::Core> core)
      : core_(std::move(core)) {
    connection_ = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), nullptr);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (xcb_connection_has_error(connection_) != 0 || wake_ < 0) return;
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    xcb_randr_select_input(connection_, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_RESOURCE_CHANGE);
    // Monitor entries that come and go send no RandR event, only a
    // ConfigureNotify of the root window.
    uint32_t structure = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &structure);
    xcb_flush(connection_);
    thread_ = std::thread([this] { run(); });
  }
  ~X11Watcher() {
    if (thread_.joinable()) {
      uint64_t one = 1;
      (void)!write(wake_, &one, sizeof one);
      thread_.join();
    }
    if (wake_ >= 0) close(wake_);
    xcb_disconnect(connection_);
  }

 private:
  void run() {
    pollfd fds[2] = {{xcb_get_file_descriptor(connection_), POLLIN, 0}, {wake_, POLLIN, 0}};
    while (true) {
      bool any = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(connection_)) {
        any = true;
        std::free(e);
      }
      if (any) core_->desktopChanged();
      if (xcb_connection_has_error(connection_) != 0) return;
      if (poll(fds, 2, -1) < 0) continue;
      if (fds[1].revents & POLLIN) return;
    }
  }

  std::shared_ptr<X11Displays::Core> core_;
  xcb_connection_t* connection_ = nullptr;
  int wake_ = -1;
  std::thread thread_;
};

X11Displays::X11Displays(const std::string& displayName) : core_(Core::connect(displayName)) {
  if (core_) watcher_ = std::make_unique<X11Watcher>(displayName, core_);
}

// The watcher stops first: it must not call into a core that is going away.
X11Displays::~X11Displays() { watcher_.reset(); }

bool X11Displays::connected() const { return core_ != nullptr; }

int X11Displays::scaleFactor() const { return core_ ? core_->scaleFactor() : 1; }

std::unique_ptr<VirtualDisplay> X11Displays::createVirtualDisplay(
    const VirtualDisplayDescriptor& descriptor) {
  if (!core_) return nullptr;
  uint32_t id = core_->reserve(descriptor);
  if (id == 0) return nullptr;
  return std::make_unique<X11VirtualDisplay>(core_, id);
}

std::optional<std::vector<DisplayMode>> X11Displays::copyAllDisplayModes(uint32_t displayID) {
  if (!core_) return std::nullopt;
  return core_->modes(displayID);
}

int32_t X11Displays::setDisplayMode(uint32_t displayID, const DisplayMode& mode) {
  if (!core_) return -1;
  return core_->setMode(displayID, mode.handle);
}

Rect X11Displays::bounds(uint32_t displayID) { return core_ ? core_->bounds(displayID) : Rect{}; }

}  // namespace tavelo::platform::linux
