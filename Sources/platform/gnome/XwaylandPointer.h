#pragma once
// Whether GNOME's pointer is over a window of Xwayland, the X server Mutter
// runs for X11 clients. Mutter tells no client what lies under the pointer,
// but Xwayland knows its own windows: its pointer follows Mutter's only while
// it is over one of them and stays where it left them. So the pointer is over
// an X window when Xwayland's pointer is where Mutter's was sent and has a
// child window of the root there.
//
// Connects to the X display at the first question (`displayName` empty:
// $DISPLAY; none set: never over one), and again at most every few seconds
// after a failure. Not thread-safe: the owner's lock guards it.

#include <chrono>
#include <string>

#include "platform/Events.h"

struct xcb_connection_t;

namespace tavelo::platform::gnome {

class XwaylandPointer {
 public:
  using Clock = std::chrono::steady_clock;

  explicit XwaylandPointer(std::string displayName = {});
  ~XwaylandPointer();
  XwaylandPointer(const XwaylandPointer&) = delete;
  XwaylandPointer& operator=(const XwaylandPointer&) = delete;

  // True when the pointer is over one of Xwayland's windows. `at` is where
  // the pointer was last sent, in the layout's units (Xwayland's root
  // coordinates). Until `settledBy` the motion there may not have reached
  // Xwayland yet: a pointer found elsewhere is looked at again until it is at
  // `at` or that time has come.
  bool overWindow(Point at, Clock::time_point settledBy);

 private:
  bool connect();
  void disconnect();

  std::string displayName_;
  xcb_connection_t* connection_ = nullptr;
  uint32_t root_ = 0;
  Clock::time_point nextAttempt_{};
};

}  // namespace tavelo::platform::gnome
