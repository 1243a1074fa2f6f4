#pragma once
// One virtual monitor as Mutter makes it: a RemoteDesktop session, a
// ScreenCast session linked to it (so that input and picture share one
// session), and RecordVirtual's stream in it. open() creates and starts them
// and waits (bounded) for the stream's PipeWire node; the monitor itself
// appears only once a consumer connects to the node and asks for a size (see
// PipeWireConsumer). close() stops the RemoteDesktop session, which ends the
// other two; Mutter also ends them when this process's bus connection closes.
//
// `onClosed` runs once, on the bus thread, when Mutter closes the session by
// itself (not after close()).
//
// Thread-safe; the object must not outlive its bus.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/gnome/MutterBus.h"

namespace tavelo::platform::gnome {

class MutterSession : public std::enable_shared_from_this<MutterSession> {
 public:
  static std::shared_ptr<MutterSession> open(std::shared_ptr<MutterBus> bus,
                                             std::function<void()> onClosed, std::string& error);
  ~MutterSession();

  uint32_t node() const { return node_; }
  // The stream's object path: pointer events name it.
  const std::string& streamPath() const { return streamPath_; }
  bool closed() const { return closed_; }
  void close();

  void pointerMotion(double x, double y);
  void pointerButton(int32_t button, bool pressed);
  // Smooth scrolling in pixels, as from a touchpad (finger source).
  void pointerAxis(double dx, double dy);
  // Wheel clicks (NotifyPointerAxisDiscrete): `axis` 0 vertical, 1
  // horizontal; `steps` positive downwards and to the right, never 0.
  void pointerAxisDiscrete(uint32_t axis, int32_t steps);

 private:
  explicit MutterSession(std::shared_ptr<MutterBus> bus) : bus_(std::move(bus)) {}
  bool start(std::function<void()> onClosed, std::string& error);
  void closedByMutter();

  std::shared_ptr<MutterBus> bus_;
  std::string remoteDesktopPath_;
  std::string screenCastPath_;
  std::string streamPath_;
  uint32_t node_ = 0;
  std::atomic<bool> closed_{false};
  std::function<void()> onClosed_;
};

}  // namespace tavelo::platform::gnome
