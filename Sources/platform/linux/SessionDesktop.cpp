#include "platform/linux/SessionDesktop.h"

#include <xcb/xcb.h>

namespace tavelo::platform::linux {

namespace {

bool xServerAnswers(const char* display) {
  if (display == nullptr || *display == '\0') return false;
  xcb_connection_t* c = xcb_connect(display, nullptr);
  bool answers = xcb_connection_has_error(c) == 0;
  xcb_disconnect(c);
  return answers;
}

}  // namespace

SessionDesktop findSessionDesktop(const char* display, const char* waylandDisplay) {
  if (xServerAnswers(display)) return SessionDesktop::x11;
  if (waylandDisplay != nullptr && *waylandDisplay != '\0') return SessionDesktop::wayland;
  return SessionDesktop::none;
}

std::string noDesktopMessage(const char* display) {
  std::string where = display == nullptr || *display == '\0'
                          ? std::string("DISPLAY tidak diisi")
                          : "server X di DISPLAY=" + std::string(display) + " tidak menjawab";
  return "Tavelo tidak menemukan desktop untuk dipakai: " + where +
         " dan tidak ada sesi Wayland. Jalankan dari desktop, atau pakai scripts/run.sh "
         "--headless.";
}

}  // namespace tavelo::platform::linux
