#pragma once
// One Tavelo per GNOME session: a live Tavelo owns the well-known name
// "org.orvanta.Tavelo.Owner" on the session bus, on a connection of its own.
// The bus drops the name the moment that connection closes (the process
// ended, however it ended), so an owner is always a live Tavelo. Asking is
// atomic on the bus (RequestName without queueing): of two Tavelos starting
// together exactly one wins. Any thread; keep the owner for the life of the
// program.

#include <sys/types.h>

#include <optional>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace tavelo::platform::gnome {

inline constexpr const char* kOwnerName = "org.orvanta.Tavelo.Owner";

class SessionOwner {
 public:
  enum class Outcome {
    owned,          // this process owns the session now
    heldByAnother,  // a live Tavelo owns it
    unreachable,    // no session bus
  };

  // Claims on the bus at `address`; empty: the session bus this session names
  // ($DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus), if any.
  explicit SessionOwner(const std::string& address = {});
  ~SessionOwner();
  SessionOwner(const SessionOwner&) = delete;
  SessionOwner& operator=(const SessionOwner&) = delete;

  Outcome outcome() const { return outcome_; }
  // The live owner, as the bus knows it (heldByAnother only).
  std::optional<pid_t> ownerPid() const { return ownerPid_; }
  std::optional<uid_t> ownerUid() const { return ownerUid_; }

  // The line a second Tavelo says before it ends (heldByAnother only).
  std::string refusalLine() const;

 private:
  Outcome outcome_ = Outcome::unreachable;
  std::optional<pid_t> ownerPid_;
  std::optional<uid_t> ownerUid_;
  GDBusConnection* connection_ = nullptr;
};

}  // namespace tavelo::platform::gnome
