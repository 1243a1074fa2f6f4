/*
 * Claims an X display for this process by taking a named selection through an unmapped window that
 * carries the process and user numbers. The constructor does the whole claim and leaves its
 * outcome in the fields; on success it keeps the connection, because the claim lasts just as long
 * as that. On a refusal it reads the holder's numbers from the holder's window, and refusalLine
 * turns them into text.
 */
#include "platform/linux/X11DisplayOwner.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/linux/DisplaysX11Xcb.h"

namespace tavelo::platform::linux {

namespace {

// Writer and reader are different processes, so a changed name would keep an owner from being
// identified.
constexpr const char* kPidProperty = "_TAVELO_OWNER_PID";
constexpr const char* kUidProperty = "_TAVELO_OWNER_UID";

void setCardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, uint32_t value) {
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, property, XCB_ATOM_CARDINAL, 32, 1, &value);
}

std::optional<uint32_t> cardinal(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property) {
  auto r = reply(xcb_get_property_reply(
      c, xcb_get_property(c, 0, window, property, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  // Another type, a missing property or a window that has gone ends here as nullopt, so the four
  // bytes read below are really there.
  if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) != 4) return std::nullopt;
  return *static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
}

// XCB_NONE stands for both no owner and a failed query.
xcb_window_t selectionOwner(xcb_connection_t* c, xcb_atom_t selection) {
  auto r = reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, selection), nullptr));
  return r ? r->owner : XCB_NONE;
}

}  // namespace

std::string X11DisplayOwner::selectionName(int screenNumber) {
  return "_TAVELO_OWNER_S" + std::to_string(screenNumber);
}

X11DisplayOwner::X11DisplayOwner(const std::string& displayName) {
  const char* fromEnvironment = std::getenv("DISPLAY");
  // Kept for messages; the connection below gets nullptr for an empty name and reads DISPLAY
  // itself.
  display_ = !displayName.empty() ? displayName : (fromEnvironment ? fromEnvironment : "");
  int screenNumber = 0;
  xcb_connection_t* c =
      xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
  // xcb_connect returns an object even on failure, and it still has to be released. The early
  // returns leave outcome_ at unreachable.
  if (xcb_connection_has_error(c) != 0) {
    xcb_disconnect(c);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // For ":0.1" screenNumber is 1, so the iterator moves one step to the second screen.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) xcb_screen_next(&it);
  xcb_screen_t* screen = it.data;
  const xcb_atom_t selection = internAtom(c, selectionName(screenNumber));
  const xcb_atom_t pidProperty = internAtom(c, kPidProperty);
  const xcb_atom_t uidProperty = internAtom(c, kUidProperty);
  if (selection == 0 || pidProperty == 0 || uidProperty == 0) {
    xcb_disconnect(c);
    return;
  }
  // The window that owns the selection is never mapped; it carries who we are.
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, -1, -1, 1, 1, 0,
                    XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
  // Set before the claim, so whoever finds this window as owner can already read both numbers.
  setCardinal(c, window, pidProperty, static_cast<uint32_t>(::getpid()));
  setCardinal(c, window, uidProperty, static_cast<uint32_t>(::getuid()));

  // Without the grab another client could take the selection between the query and the claim, and
  // ours would then displace it.
  xcb_grab_server(c);
  xcb_window_t owner = selectionOwner(c, selection);
  if (owner == XCB_NONE) {
    xcb_set_selection_owner(c, window, selection, XCB_CURRENT_TIME);
    // Asking again confirms the claim; success is judged by the server's answer.
    owner = selectionOwner(c, selection);
  }
  xcb_ungrab_server(c);
  // Sends the ungrab at once; left in the buffer, it would keep other clients waiting.
  xcb_flush(c);
  if (owner == window) {
    outcome_ = Outcome::owned;
    connection_ = c;
    return;
  }
  // Also the outcome when the owner is still XCB_NONE, in which case both numbers stay empty.
  outcome_ = Outcome::heldByAnother;
  if (owner != XCB_NONE) {
    if (auto pid = cardinal(c, owner, pidProperty)) ownerPid_ = static_cast<pid_t>(*pid);
    if (auto uid = cardinal(c, owner, uidProperty)) ownerUid_ = static_cast<uid_t>(*uid);
  }
  xcb_disconnect(c);
}

X11DisplayOwner::~X11DisplayOwner() {
  if (connection_ != nullptr) xcb_disconnect(connection_);
}

std::string X11DisplayOwner::refusalLine() const {
  std::string who;
  if (ownerUid_) {
    // A user without a passwd entry is shown by number. With both numbers known, the text reads
    // like "pengguna 1000, proses 4242".
    struct passwd* entry = ::getpwuid(*ownerUid_);
    who =
        "pengguna " + (entry != nullptr ? std::string(entry->pw_name) : std::to_string(*ownerUid_));
  }
  if (ownerPid_) who += (who.empty() ? "proses " : ", proses ") + std::to_string(*ownerPid_);
  return "Tavelo: Tavelo lain" + (who.empty() ? std::string() : " (" + who + ")") +
         " sudah berjalan di layar " + display_ + "; Tavelo ini tidak dijalankan.";
}

}  // namespace tavelo::platform::linux
