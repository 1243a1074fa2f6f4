#pragma once
// One Tavelo per X display: a live Tavelo owns the selection
// "_TAVELO_OWNER_S<screen>" on its display, through a window of its own that
// names its process and user. The X server gives the selection up the moment
// the owning connection closes (the process ended, however it ended), so an
// owner is always a live Tavelo; what a killed one left (its monitor, a held
// button) is ours to clear only once we own the display.
//
// Claiming is atomic on the server (checked and taken under a server grab), so
// of two Tavelos starting together exactly one wins. Any thread; the owner
// keeps one connection of its own for its life and must be kept as long as
// the program runs.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xcb_connection_t;

namespace tavelo::platform::linux {

class X11DisplayOwner {
 public:
  enum class Outcome {
    owned,          // this process owns the display now
    heldByAnother,  // a live Tavelo owns it
    unreachable,    // no X server to claim (a Wayland session without X)
  };

  // Claims `displayName` (empty: $DISPLAY).
  explicit X11DisplayOwner(const std::string& displayName);
  ~X11DisplayOwner();
  X11DisplayOwner(const X11DisplayOwner&) = delete;
  X11DisplayOwner& operator=(const X11DisplayOwner&) = delete;

  Outcome outcome() const { return outcome_; }
  // The live owner, as far as it said (heldByAnother only).
  std::optional<pid_t> ownerPid() const { return ownerPid_; }
  std::optional<uid_t> ownerUid() const { return ownerUid_; }
  // The display as named to the user (":41").
  const std::string& display() const { return display_; }

  // The line a second Tavelo says before it ends (heldByAnother only).
  std::string refusalLine() const;

  static std::string selectionName(int screenNumber);

 private:
  Outcome outcome_ = Outcome::unreachable;
  std::optional<pid_t> ownerPid_;
  std::optional<uid_t> ownerUid_;
  std::string display_;
  xcb_connection_t* connection_ = nullptr;
};

}  // namespace tavelo::platform::linux
