#include "platform/gnome/MutterBus.h"

namespace tavelo::platform::gnome {

std::shared_ptr<MutterBus> MutterBus::connectSession() {
  GError* error = nullptr;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (address == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  // A connection of our own rather than GIO's shared singleton: closing it
  // must end exactly the sessions this backend opened.
  GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  g_free(address);
  if (connection == nullptr) {
    g_clear_error(&error);
    return nullptr;
  }
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  return std::shared_ptr<MutterBus>(new MutterBus(connection));
}

MutterBus::MutterBus(GDBusConnection* connection)
    : connection_(connection),
      context_(g_main_context_new()),
      loop_(g_main_loop_new(context_, FALSE)) {
  // Signal callbacks go to the thread-default context at subscription time:
  // subscribe with ours pushed, before its thread runs it.
  g_main_context_push_thread_default(context_);
  subscription_ = g_dbus_connection_signal_subscribe(connection_, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, G_DBUS_SIGNAL_FLAGS_NONE,
                                                     &MutterBus::dispatch, this, nullptr);
  g_main_context_pop_thread_default(context_);
  // The thread holds references of its own: it may outlive this object (see
  // the destructor).
  thread_ = std::thread([context = g_main_context_ref(context_), loop = g_main_loop_ref(loop_)] {
    g_main_context_push_thread_default(context);
    g_main_loop_run(loop);
    g_main_context_pop_thread_default(context);
    g_main_loop_unref(loop);
    g_main_context_unref(context);
  });
}

MutterBus::~MutterBus() {
  g_dbus_connection_signal_unsubscribe(connection_, subscription_);
  // Quit from inside the loop: a quit from here before the thread has begun
  // to run it would be undone by g_main_loop_run, and the join would wait
  // for ever.
  GSource* quit = g_idle_source_new();
  g_source_set_callback(
      quit,
      [](gpointer loop) -> gboolean {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
      },
      g_main_loop_ref(loop_), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
  g_source_attach(quit, context_);
  g_source_unref(quit);
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The last owner let go inside a signal handler: the loop ends when the
    // handler returns, and the thread then drops its references.
    thread_.detach();
  } else if (thread_.joinable()) {
    thread_.join();
  }
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
  g_main_loop_unref(loop_);
  g_main_context_unref(context_);
}

void MutterBus::dispatch(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                         const gchar* member, GVariant* parameters, gpointer self) {
  auto* bus = static_cast<MutterBus*>(self);
  if (g_strcmp0(interface, "org.gnome.Mutter.DisplayConfig") == 0 &&
      g_strcmp0(member, "MonitorsChanged") == 0) {
    std::function<void()> handler;
    {
      std::lock_guard lock(bus->mutex_);
      handler = bus->monitorsChanged_;
    }
    if (handler) handler();
    return;
  }
  SignalHandler handler;
  {
    std::lock_guard lock(bus->mutex_);
    auto it = bus->handlers_.find(path ? path : "");
    if (it == bus->handlers_.end()) return;
    handler = it->second;
  }
  handler(member ? member : "", parameters);
}

bool MutterBus::hasOwner(const char* name) {
  std::string error;
  Variant reply = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                       "NameHasOwner", g_variant_new("(s)", name), error, 2000);
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned != FALSE;
}

Variant MutterBus::call(const char* destination, const std::string& path, const char* interface,
                        const char* method, GVariant* parameters, std::string& error, int timeoutMs,
                        bool* fromService) {
  GError* failure = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(connection_, destination, path.c_str(), interface,
                                                method, parameters, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                                timeoutMs, nullptr, &failure);
  if (fromService) *fromService = failure != nullptr && g_dbus_error_is_remote_error(failure);
  if (reply == nullptr) {
    // The service's own words, without GDBus's "GDBus.Error:<name>: " before them.
    if (failure) g_dbus_error_strip_remote_error(failure);
    error = failure ? failure->message : "D-Bus call failed";
    g_clear_error(&failure);
  }
  return Variant(reply);
}

void MutterBus::send(const char* destination, const std::string& path, const char* interface,
                     const char* method, GVariant* parameters) {
  g_dbus_connection_call(connection_, destination, path.c_str(), interface, method, parameters,
                         nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr, nullptr, nullptr);
}

Variant MutterBus::property(const char* destination, const std::string& path, const char* interface,
                            const char* name) {
  std::string error;
  Variant reply = call(destination, path, "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", interface, name), error);
  if (!reply) return nullptr;
  GVariant* value = nullptr;
  g_variant_get(reply.get(), "(v)", &value);
  return Variant(value);
}

void MutterBus::watchPath(const std::string& path, SignalHandler handler) {
  std::lock_guard lock(mutex_);
  handlers_[path] = std::move(handler);
}

void MutterBus::unwatchPath(const std::string& path) {
  std::lock_guard lock(mutex_);
  handlers_.erase(path);
}

void MutterBus::onMonitorsChanged(std::function<void()> handler) {
  std::lock_guard lock(mutex_);
  monitorsChanged_ = std::move(handler);
}

}  // namespace tavelo::platform::gnome
