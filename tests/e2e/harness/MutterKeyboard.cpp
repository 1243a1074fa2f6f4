/*
 * Opens its own bus connection, has Mutter create a remote desktop session and sends key events
 * through it. The constructor connects, creates and starts the session, stopping at the first
 * failure with the reason in error_; the destructor stops the session, then drops the connection.
 */
#include "e2e/harness/MutterKeyboard.h"

#include <gio/gio.h>

namespace tavelo::testing {

namespace {

constexpr const char* kService = "org.gnome.Mutter.RemoteDesktop";

// Frees the error, so the caller's pointer must not be used afterwards.
std::string take(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

}  // namespace

MutterKeyboard::MutterKeyboard(const std::string& busAddress) {
  GError* error = nullptr;
  bus_ = g_dbus_connection_new_for_address_sync(
      busAddress.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (!bus_) {
    error_ = "no session bus: " + take(error);
    return;
  }
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kService, "/org/gnome/Mutter/RemoteDesktop", kService, "CreateSession", nullptr,
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    error_ = "CreateSession: " + take(error);
    return;
  }
  const char* path = nullptr;
  // "&o" lends a pointer into the reply, so the path is copied to session_ before the reply is
  // released.
  g_variant_get(reply, "(&o)", &path);
  session_ = path;
  g_variant_unref(reply);
  if (!call("Start", nullptr)) error_ = "Start: " + error_;
}

MutterKeyboard::~MutterKeyboard() {
  if (!session_.empty()) call("Stop", nullptr);
  if (bus_) g_object_unref(bus_);
}

// The parameters are a freshly made, floating GVariant or null; the bus call takes it over, so
// callers free nothing.
bool MutterKeyboard::call(const char* method, void* parameters) {
  if (!bus_ || session_.empty()) return false;
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus_, kService, session_.c_str(), "org.gnome.Mutter.RemoteDesktop.Session", method,
      static_cast<GVariant*>(parameters), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  if (!reply) {
    error_ = take(error);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

// The release is sent only if the press was accepted; each waits up to ten seconds.
bool MutterKeyboard::tap(uint32_t keysym) {
  return call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, TRUE)) &&
         call("NotifyKeyboardKeysym", g_variant_new("(ub)", keysym, FALSE));
}

}  // namespace tavelo::testing
