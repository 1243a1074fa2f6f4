/*
 * Answers whether the pointer is over an X window by asking the X server itself, over an xcb
 * connection that is made on demand and kept between questions. overWindow gets the connection
 * from connect, then queries the pointer again and again, sleeping between looks, until the
 * position matches or the deadline passes. A query without a reply drops the connection, and
 * nextAttempt_ then decides when connect may try again.
 */
#include "platform/gnome/XwaylandPointer.h"

#include <xcb/xcb.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <thread>

namespace tavelo::platform::gnome {
namespace {

constexpr auto kRetryAfterFailure = std::chrono::seconds(5);
constexpr auto kLookAgainEvery = std::chrono::milliseconds(5);

}  // namespace

XwaylandPointer::XwaylandPointer(std::string displayName) : displayName_(std::move(displayName)) {}

XwaylandPointer::~XwaylandPointer() { disconnect(); }

bool XwaylandPointer::connect() {
  if (connection_ != nullptr) return true;
  auto now = Clock::now();
  if (now < nextAttempt_) return false;
  // Set before the attempt, whatever its result: a connection that is lost two seconds after it
  // was made is tried again three seconds later.
  nextAttempt_ = now + kRetryAfterFailure;
  const char* name = displayName_.empty() ? std::getenv("DISPLAY") : displayName_.c_str();
  if (name == nullptr || *name == '\0') return false;
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(name, &screenNumber);
  // xcb_connect returns an object even when it fails, and that object still has to be released
  // with xcb_disconnect.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return false;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  if (it.rem == 0) {
    xcb_disconnect(c);
    return false;
  }
  connection_ = c;
  root_ = it.data->root;
  return true;
}

void XwaylandPointer::disconnect() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
  connection_ = nullptr;
}

bool XwaylandPointer::overWindow(Point at, Clock::time_point settledBy) {
  if (!connect()) return false;
  while (true) {
    std::unique_ptr<xcb_query_pointer_reply_t, decltype(&std::free)> reply(
        xcb_query_pointer_reply(connection_, xcb_query_pointer(connection_, root_), nullptr),
        &std::free);
    if (!reply) {
      // Xwayland went away (it stops with its last client): ask anew later.
      disconnect();
      return false;
    }
    // One pixel of slack either way: for at.x = 100.7 a root_x of 99 to 101 matches.
    bool there = std::abs(reply->root_x - std::floor(at.x)) <= 1 &&
                 std::abs(reply->root_y - std::floor(at.y)) <= 1;
    // Elsewhere is where it left Xwayland's windows: over a Wayland window
    // or none (once the motion has had its time to arrive).
    if (there) return reply->same_screen && reply->child != XCB_NONE;
    // Tested after the query, so a deadline already past still gets one look.
    if (Clock::now() >= settledBy) return false;
    std::this_thread::sleep_for(kLookAgainEvery);
  }
}

}  // namespace tavelo::platform::gnome
