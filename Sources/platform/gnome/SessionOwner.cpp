#include "platform/gnome/SessionOwner.h"

#include <gio/gio.h>
#include <pwd.h>
#include <sys/stat.h>

#include <cstdlib>

namespace tavelo::platform::gnome {

namespace {

constexpr const char* kBus = "org.freedesktop.DBus";
constexpr const char* kBusPath = "/org/freedesktop/DBus";
// RequestName's flag and answers, as the bus daemon numbers them.
constexpr guint32 kDoNotQueue = 4;
constexpr guint32 kPrimaryOwner = 1;
constexpr guint32 kAlreadyOwner = 4;

std::optional<guint32> askBus(GDBusConnection* c, const char* method, GVariant* parameters) {
  GError* error = nullptr;
  GVariant* result = g_dbus_connection_call_sync(c, kBus, kBusPath, kBus, method, parameters,
                                                 G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE,
                                                 5000, nullptr, &error);
  if (result == nullptr) {
    g_clear_error(&error);
    return std::nullopt;
  }
  guint32 value = 0;
  g_variant_get(result, "(u)", &value);
  g_variant_unref(result);
  return value;
}

// The session's bus where the session names one, or has one in its runtime
// folder; empty otherwise. Never GLib's autolaunch, which would start a bus
// of our own that no other Tavelo could see, and leave it running.
std::string sessionBusAddress() {
  const char* named = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (named != nullptr && *named != '\0') return named;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return {};
  std::string socket = std::string(runtime) + "/bus";
  struct stat info {};
  if (::stat(socket.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return {};
  return "unix:path=" + socket;
}

}  // namespace

SessionOwner::SessionOwner(const std::string& address) {
  std::string busAddress = address.empty() ? sessionBusAddress() : address;
  if (busAddress.empty()) return;
  GError* error = nullptr;
  // A connection of our own: the name must go exactly when this process does.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (c == nullptr) {
    g_clear_error(&error);
    return;
  }
  g_dbus_connection_set_exit_on_close(c, FALSE);
  auto answer = askBus(c, "RequestName", g_variant_new("(su)", kOwnerName, kDoNotQueue));
  if (answer && (*answer == kPrimaryOwner || *answer == kAlreadyOwner)) {
    outcome_ = Outcome::owned;
    connection_ = c;
    return;
  }
  if (!answer) {
    // A bus that will not answer cannot tell us of another Tavelo.
    g_object_unref(c);
    return;
  }
  outcome_ = Outcome::heldByAnother;
  if (auto pid = askBus(c, "GetConnectionUnixProcessID", g_variant_new("(s)", kOwnerName)))
    ownerPid_ = static_cast<pid_t>(*pid);
  if (auto uid = askBus(c, "GetConnectionUnixUser", g_variant_new("(s)", kOwnerName)))
    ownerUid_ = static_cast<uid_t>(*uid);
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}

SessionOwner::~SessionOwner() {
  if (connection_ == nullptr) return;
  g_dbus_connection_close_sync(connection_, nullptr, nullptr);
  g_object_unref(connection_);
}

std::string SessionOwner::refusalLine() const {
  std::string who;
  if (ownerUid_) {
    struct passwd* entry = ::getpwuid(*ownerUid_);
    who =
        "pengguna " + (entry != nullptr ? std::string(entry->pw_name) : std::to_string(*ownerUid_));
  }
  if (ownerPid_) who += (who.empty() ? "proses " : ", proses ") + std::to_string(*ownerPid_);
  return "Tavelo: Tavelo lain" + (who.empty() ? std::string() : " (" + who + ")") +
         " sudah berjalan di sesi GNOME ini; Tavelo ini tidak dijalankan.";
}

}  // namespace tavelo::platform::gnome
