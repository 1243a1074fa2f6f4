#pragma once
// A keyboard on a headless GNOME session, as a person at the computer has it:
// a Mutter RemoteDesktop session of this test's own (over its own bus
// connection, which the session lives as long as) whose keys Mutter delivers
// to the focused window, a Wayland window included. One thread.

#include <cstdint>
#include <string>

typedef struct _GDBusConnection GDBusConnection;

namespace tavelo::testing {

class MutterKeyboard {
 public:
  explicit MutterKeyboard(const std::string& busAddress);
  ~MutterKeyboard();
  MutterKeyboard(const MutterKeyboard&) = delete;
  MutterKeyboard& operator=(const MutterKeyboard&) = delete;

  // Empty once the session runs; else what failed.
  const std::string& error() const { return error_; }
  // Presses and releases the key of this X keysym (0x20: space).
  bool tap(uint32_t keysym);

 private:
  bool call(const char* method, void* parameters);
  GDBusConnection* bus_ = nullptr;
  std::string session_;
  std::string error_;
};

}  // namespace tavelo::testing
