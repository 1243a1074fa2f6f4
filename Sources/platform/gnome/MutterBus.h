#pragma once
// The session bus as the GNOME backend uses it: one GDBus connection, whose
// calls are safe from any thread, and one thread of this object that runs a
// GLib loop of its own, where the signals of Mutter's services arrive.
// Signals are dispatched by object path to the handlers registered for that
// path (a session's Closed, a stream's PipeWireStreamAdded) and, for
// DisplayConfig's MonitorsChanged, to one layout handler. Handlers run on the
// bus thread, one at a time; they must not wait for anything that waits for
// the bus thread.
//
// Ownership: shared by the backend's displays, capture and events; the
// connection closes (and with it every Mutter session this process opened)
// when the last owner lets go.

#include <gio/gio.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tavelo::platform::gnome {

// An owned GVariant reference.
struct VariantDeleter {
  void operator()(GVariant* v) const {
    if (v) g_variant_unref(v);
  }
};
using Variant = std::unique_ptr<GVariant, VariantDeleter>;

inline constexpr const char* kScreenCastName = "org.gnome.Mutter.ScreenCast";
inline constexpr const char* kRemoteDesktopName = "org.gnome.Mutter.RemoteDesktop";
inline constexpr const char* kDisplayConfigName = "org.gnome.Mutter.DisplayConfig";

class MutterBus {
 public:
  using SignalHandler = std::function<void(const std::string& member, GVariant* parameters)>;

  // The session bus of $DBUS_SESSION_BUS_ADDRESS; nullptr when there is none.
  static std::shared_ptr<MutterBus> connectSession();
  ~MutterBus();
  MutterBus(const MutterBus&) = delete;
  MutterBus& operator=(const MutterBus&) = delete;

  // True when `name` has an owner on the bus.
  bool hasOwner(const char* name);

  // A method call that waits for its reply (at most `timeoutMs`). Takes
  // `parameters` when it is floating. Null with `error` filled on failure;
  // `fromService`, when given, tells whether the service itself answered
  // with that error (rather than no reply in time or a broken bus).
  Variant call(const char* destination, const std::string& path, const char* interface,
               const char* method, GVariant* parameters, std::string& error, int timeoutMs = 5000,
               bool* fromService = nullptr);
  // A method call that does not wait; calls on the bus keep their order.
  void send(const char* destination, const std::string& path, const char* interface,
            const char* method, GVariant* parameters);
  // A property's value, or null.
  Variant property(const char* destination, const std::string& path, const char* interface,
                   const char* name);

  void watchPath(const std::string& path, SignalHandler handler);
  void unwatchPath(const std::string& path);
  void onMonitorsChanged(std::function<void()> handler);

 private:
  explicit MutterBus(GDBusConnection* connection);
  static void dispatch(GDBusConnection*, const gchar* sender, const gchar* path,
                       const gchar* interface, const gchar* member, GVariant* parameters,
                       gpointer self);

  GDBusConnection* connection_;
  GMainContext* context_;
  GMainLoop* loop_;
  guint subscription_ = 0;
  std::thread thread_;

  std::mutex mutex_;
  std::map<std::string, SignalHandler> handlers_;
  std::function<void()> monitorsChanged_;
};

}  // namespace tavelo::platform::gnome
