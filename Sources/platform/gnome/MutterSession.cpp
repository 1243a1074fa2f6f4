/*
 * Sets up a linked pair of Mutter sessions with one recorded stream, then forwards pointer events
 * to it. start() runs the steps in a fixed order, as each needs the object path or id that the one
 * before returned. Setup and Stop wait for replies, while pointer events are sent without waiting.
 * The closed_ flag is shared by the caller's close() and Mutter's Closed signal, and whichever
 * sets it first decides what happens.
 */
#include "platform/gnome/MutterSession.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tavelo::platform::gnome {
namespace {

constexpr const char* kRemoteDesktopPath = "/org/gnome/Mutter/RemoteDesktop";
constexpr const char* kScreenCastPath = "/org/gnome/Mutter/ScreenCast";
constexpr const char* kRemoteDesktopSession = "org.gnome.Mutter.RemoteDesktop.Session";
constexpr const char* kScreenCastSession = "org.gnome.Mutter.ScreenCast.Session";
// RecordVirtual's cursor-mode: the pointer drawn into the picture.
constexpr guint32 kCursorEmbedded = 1;
// NotifyPointerAxis' flags: a touchpad's smooth scrolling.
constexpr guint32 kAxisSourceFinger = 1u << 2;

// An empty string stands for a failed call. The path is borrowed from the reply and copied into
// the returned string while the reply is still alive.
std::string objectPath(const Variant& reply) {
  const gchar* path = nullptr;
  if (reply) g_variant_get(reply.get(), "(&o)", &path);
  return path ? path : "";
}

}  // namespace

std::shared_ptr<MutterSession> MutterSession::open(std::shared_ptr<MutterBus> bus,
                                                   std::function<void()> onClosed,
                                                   std::string& error) {
  // start() calls weak_from_this(), which works only once a shared_ptr owns the object, so the
  // setup can't move into the constructor.
  std::shared_ptr<MutterSession> session(new MutterSession(std::move(bus)));
  if (!session->start(std::move(onClosed), error)) {
    // Undoes a partial setup: if the RemoteDesktop session was already created, it is stopped
    // here.
    session->close();
    return nullptr;
  }
  return session;
}

bool MutterSession::start(std::function<void()> onClosed, std::string& error) {
  onClosed_ = std::move(onClosed);
  remoteDesktopPath_ =
      objectPath(bus_->call(kRemoteDesktopName, kRemoteDesktopPath,
                            "org.gnome.Mutter.RemoteDesktop", "CreateSession", nullptr, error));
  if (remoteDesktopPath_.empty()) return false;
  Variant id =
      bus_->property(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession, "SessionId");
  // g_variant_get_string() needs a string variant, so the type is checked first. property()
  // reports no error text, hence the message set here.
  if (!id || !g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) {
    error = "RemoteDesktop: tidak ada SessionId";
    return false;
  }
  GVariantBuilder properties;
  g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&properties, "{sv}", "remote-desktop-session-id",
                        g_variant_new_string(g_variant_get_string(id.get(), nullptr)));
  screenCastPath_ =
      objectPath(bus_->call(kScreenCastName, kScreenCastPath, "org.gnome.Mutter.ScreenCast",
                            "CreateSession", g_variant_new("(a{sv})", &properties), error));
  if (screenCastPath_.empty()) return false;

  GVariantBuilder record;
  g_variant_builder_init(&record, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&record, "{sv}", "cursor-mode", g_variant_new_uint32(kCursorEmbedded));
  // A monitor of the desktop, for windows to go to, not a private canvas.
  g_variant_builder_add(&record, "{sv}", "is-platform", g_variant_new_boolean(TRUE));
  streamPath_ = objectPath(bus_->call(kScreenCastName, screenCastPath_, kScreenCastSession,
                                      "RecordVirtual", g_variant_new("(a{sv})", &record), error));
  if (streamPath_.empty()) return false;

  struct NodeWait {
    std::mutex mutex;
    std::condition_variable cv;
    uint32_t node = 0;
  };
  // Shared with the handler rather than kept on the stack, since the handler stays registered
  // after start() returns and may still run then.
  auto wait = std::make_shared<NodeWait>();
  // Registered before Start, because the signal may arrive before the Start call has returned.
  bus_->watchPath(streamPath_, [wait](const std::string& member, GVariant* parameters) {
    if (member != "PipeWireStreamAdded") return;
    guint32 node = 0;
    g_variant_get(parameters, "(u)", &node);
    std::lock_guard lock(wait->mutex);
    wait->node = node;
    wait->cv.notify_all();
  });
  // The bus stores these handlers and the session owns the bus, so a strong pointer here would
  // form a cycle and keep both alive.
  std::weak_ptr<MutterSession> weak = weak_from_this();
  auto onSessionSignal = [weak](const std::string& member, GVariant*) {
    if (member != "Closed") return;
    if (auto self = weak.lock()) self->closedByMutter();
  };
  // Both sessions are watched, so the end of either one counts as the end of the whole.
  bus_->watchPath(remoteDesktopPath_, onSessionSignal);
  bus_->watchPath(screenCastPath_, onSessionSignal);

  // A screen cast linked to a remote desktop session starts with it.
  Variant started = bus_->call(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession,
                               "Start", nullptr, error);
  if (!started) return false;
  std::unique_lock lock(wait->mutex);
  // The predicate also covers a signal that came before this wait began: node is then already
  // nonzero and the wait returns at once. After 5 seconds without a node the setup fails, and
  // open() closes the session.
  if (!wait->cv.wait_for(lock, std::chrono::seconds(5), [&] { return wait->node != 0; })) {
    error = "ScreenCast: PipeWire tidak menyebut aliran";
    return false;
  }
  node_ = wait->node;
  return true;
}

MutterSession::~MutterSession() { close(); }

void MutterSession::closedByMutter() {
  // Closed may arrive for both sessions; the exchange lets only the first through, and none after
  // close().
  if (closed_.exchange(true)) return;
  if (onClosed_) onClosed_();
}

void MutterSession::close() {
  // Paths are empty for steps that start() didn't reach. Unwatching comes before the flag is
  // tested, so the handlers are removed even when Mutter closed the session first.
  if (!streamPath_.empty()) bus_->unwatchPath(streamPath_);
  if (!screenCastPath_.empty()) bus_->unwatchPath(screenCastPath_);
  if (!remoteDesktopPath_.empty()) bus_->unwatchPath(remoteDesktopPath_);
  // Stop is sent at most once, and not at all if Mutter already closed the session or none was
  // created. This makes a second close(), such as the destructor's, harmless.
  if (closed_.exchange(true) || remoteDesktopPath_.empty()) return;
  std::string error;
  // Waits for the reply, up to call()'s default of 5000 ms; an error is dropped, as the session is
  // being given up anyway.
  bus_->call(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession, "Stop", nullptr, error);
}

// The position goes out together with the stream's path, which ties it to this virtual monitor.
// Like the other pointer methods it uses send(), so events keep their order and a failure isn't
// reported to the caller.
void MutterSession::pointerMotion(double x, double y) {
  bus_->send(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession,
             "NotifyPointerMotionAbsolute", g_variant_new("(sdd)", streamPath_.c_str(), x, y));
}

void MutterSession::pointerButton(int32_t button, bool pressed) {
  bus_->send(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession, "NotifyPointerButton",
             g_variant_new("(ib)", button, pressed ? TRUE : FALSE));
}

void MutterSession::pointerAxis(double dx, double dy) {
  // The flags argument is 4 (1 shifted left by 2), marking the movement as coming from a finger.
  bus_->send(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession, "NotifyPointerAxis",
             g_variant_new("(ddu)", dx, dy, kAxisSourceFinger));
}

void MutterSession::pointerAxisDiscrete(uint32_t axis, int32_t steps) {
  bus_->send(kRemoteDesktopName, remoteDesktopPath_, kRemoteDesktopSession,
             "NotifyPointerAxisDiscrete", g_variant_new("(ui)", axis, steps));
}

}  // namespace tavelo::platform::gnome
