#pragma once
// A private sway for tests: sway headless (wlroots' headless backend, no GPU:
// it renders with pixman, no input devices) with one output HEADLESS-1 of the
// given size at 0,0 and a minimal configuration of its own (no bar, no
// Xwayland). sway refuses to run as root, so it runs as `nobody` (setpriv),
// with an XDG_RUNTIME_DIR of its own (0700, owned by nobody) in a temporary
// folder; root, which the tests run as, still reaches its sockets.
//
// The constructor starts it and waits (bounded, 120 s: enough on a machine
// with a load average of 30) until its IPC socket answers and its Wayland
// socket is there; the destructor stops it, reaps it and removes the folder.
// sway and every client of spawn() are tied to the test process (see
// TiedChild.h; setpriv keeps the parent-death signal across the change of
// user): a killed test leaves none of them running, and the folders that
// killed tests left behind are removed by the next one (found by the test's
// pid and start time in the folder's name; what other tests running beside
// it keep in the temporary folder is left alone).
// Not copyable; use from one thread.
//
// exportEnvironment() points this process at this sway (SWAYSOCK,
// WAYLAND_DISPLAY, XDG_RUNTIME_DIR) until the helper is destroyed, which puts
// the old values back: the wlroots backend reads them.
//
// Typical use:
//   HeadlessSway sway;
//   TAVELO_REQUIRE_SWAY(sway);
//   sway.exportEnvironment();

#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/SkipOutsideCI.h"

namespace tavelo::testing {

class HeadlessSway {
 public:
  struct Options {
    int width = 1920;
    int height = 1080;
  };

  HeadlessSway() : HeadlessSway(Options{}) {}
  explicit HeadlessSway(Options options);
  ~HeadlessSway();
  HeadlessSway(const HeadlessSway&) = delete;
  HeadlessSway& operator=(const HeadlessSway&) = delete;

  // Non-empty when this machine cannot run sway at all (a program is
  // missing). Outside CI a test skips for that reason; in CI it fails.
  static std::string skipReason();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  const std::string& swaySocket() const { return swaySocket_; }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  pid_t pid() const { return sway_; }
  // The variables a client of this sway needs.
  std::map<std::string, std::string> environment() const;

  void exportEnvironment();

  // swaymsg with these arguments (e.g. {"-t", "get_outputs"}); what it
  // printed, empty when it could not run.
  std::string swaymsg(const std::vector<std::string>& args) const;

  // Starts a client (no shell) in this sway's environment, as root; its
  // stdout goes to `stdoutPath` (empty: the test's stderr). Returns its pid
  // or -1.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = {}) const;
  // A path in this sway's own folder, for a test's files (a client's
  // output): removed with the folder, also when the test was killed.
  std::string fileInFolder(const std::string& name) const;

  // Like spawn(), returning what it wrote to stdout once it ended.
  std::string output(const std::vector<std::string>& argv) const;

  // What sway wrote so far (its last few kilobytes), for failure messages.
  std::string logTail() const;

 private:
  bool start(const Options& options);

  std::string dir_;
  std::string runtimeDir_;
  std::string swaySocket_;
  std::string waylandDisplay_;
  std::string error_;
  bool ok_ = false;
  pid_t sway_ = -1;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavelo::testing

#define TAVELO_REQUIRE_SWAY(session)                                           \
  do {                                                                         \
    const std::string _reason = ::tavelo::testing::HeadlessSway::skipReason(); \
    if (!_reason.empty()) {                                                    \
      TAVELO_SKIP_OUTSIDE_CI() << "needs sway: " << _reason;                   \
    }                                                                          \
    ASSERT_TRUE((session).ok()) << (session).error();                          \
  } while (0)
