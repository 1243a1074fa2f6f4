#pragma once
// Small xcb helpers for the Linux displays implementation: replies owned by
// unique_ptr, checked requests as an error code, atoms and mode lookup.

#include <sys/uio.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace tavelo::platform::linux {

struct FreeReply {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeReply>;

template <typename T>
Reply<T> reply(T* raw) {
  return Reply<T>(raw);
}

// Waits for a checked request; 0 on success, else the X error code.
inline int checked(xcb_connection_t* c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* error = xcb_request_check(c, cookie);
  if (error == nullptr) return 0;
  int code = error->error_code;
  std::free(error);
  return code == 0 ? -1 : code;
}

inline xcb_atom_t internAtom(xcb_connection_t* c, const std::string& name) {
  auto r = reply(xcb_intern_atom_reply(
      c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr));
  return r ? r->atom : 0;
}

// The id of the mode called `name` in the screen resources, or 0.
inline xcb_randr_mode_t findMode(const xcb_randr_get_screen_resources_current_reply_t* res,
                                 const std::string& name) {
  const xcb_randr_mode_info_t* modes = xcb_randr_get_screen_resources_current_modes(res);
  int count = xcb_randr_get_screen_resources_current_modes_length(res);
  const uint8_t* names = xcb_randr_get_screen_resources_current_names(res);
  size_t offset = 0;
  for (int i = 0; i < count; ++i) {
    if (modes[i].name_len == name.size() &&
        std::memcmp(names + offset, name.data(), name.size()) == 0) {
      return modes[i].id;
    }
    offset += modes[i].name_len;
  }
  return 0;
}

// RRSetMonitor, sent by hand: libxcb's xcb_randr_set_monitor miscounts the
// request's length (the server then drops the connection). The request is
// the window, the monitor info and its outputs. 0 on success, else the X
// error code.
inline int setMonitor(xcb_connection_t* c, xcb_window_t root, xcb_randr_monitor_info_t info,
                      const xcb_randr_output_t* outputs) {
  static const xcb_protocol_request_t request = {4, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
  xcb_randr_set_monitor_request_t header{};
  header.window = root;
  iovec parts[6];
  parts[2].iov_base = &header;
  parts[2].iov_len = sizeof header;
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  parts[4].iov_base = &info;
  parts[4].iov_len = sizeof info;
  parts[5].iov_base = const_cast<xcb_randr_output_t*>(outputs);
  parts[5].iov_len = sizeof(xcb_randr_output_t) * info.nOutput;
  xcb_void_cookie_t cookie = {xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request)};
  return checked(c, cookie);
}

}  // namespace tavelo::platform::linux
