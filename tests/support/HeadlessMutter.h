#pragma once
// A private GNOME session for tests: a session bus of its own (dbus-daemon on
// a socket in a temporary folder), PipeWire and WirePlumber on a private
// XDG_RUNTIME_DIR, and Mutter headless on Wayland only (no X11, no GPU) with
// one virtual monitor of the given size, settings in memory
// (GSETTINGS_BACKEND=memory). The constructor starts all four and waits
// (bounded, 120 s: enough on a machine with a load average of 30) until
// Mutter's ScreenCast, RemoteDesktop and DisplayConfig services are on the
// bus; the destructor stops them in reverse order, reaps them and removes the
// folder. Every program it starts (the clients of spawn() too) is tied to the
// test process (see TiedChild.h): a killed test leaves none of them running.
// Not copyable; use from one thread.
//
// exportEnvironment() points this process at the session (the bus address,
// XDG_RUNTIME_DIR, WAYLAND_DISPLAY) until the helper is destroyed, which puts
// the old values back: the GNOME backend and PipeWire read them.
//
// Typical use:
//   HeadlessMutter mutter;
//   TAVELO_REQUIRE_MUTTER(mutter);
//   mutter.exportEnvironment();

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/HeadlessXorg.h"
#include "support/SkipOutsideCI.h"

namespace tavelo::testing {

class HeadlessMutter {
 public:
  struct Options {
    // The size of the monitor Mutter starts with (Meta-0); 0 x 0 for none,
    // so that the first monitor a test makes gets every new window.
    int width = 1920;
    int height = 1080;
    // Runs Xwayland beside (Mutter starts it on the first X client), so that
    // X clients can draw on the desktop; see x11Display().
    bool xwayland = false;
    // Mutter lays the monitors out in logical pixels (layout mode 1), as
    // with GNOME's fractional scaling switched on (the experimental feature
    // "scale-monitor-framebuffer", which Mutter reads from a settings file of
    // its own here); otherwise in physical pixels (mode 2), GNOME's default.
    bool logicalLayout = false;
    // The CPUs Mutter (with the Xwayland it starts), PipeWire and WirePlumber
    // run on from their first instruction, as the compositor of a machine
    // with only these; empty: any.
    std::vector<int> cpus{};
  };

  HeadlessMutter() : HeadlessMutter(Options{}) {}
  explicit HeadlessMutter(Options options);
  ~HeadlessMutter();
  HeadlessMutter(const HeadlessMutter&) = delete;
  HeadlessMutter& operator=(const HeadlessMutter&) = delete;

  // Non-empty when this machine cannot run the session at all (a program is
  // missing). Outside CI a test skips for that reason; in CI it fails.
  static std::string skipReason();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  const std::string& busAddress() const { return busAddress_; }
  const std::string& runtimeDir() const { return runtimeDir_; }
  const std::string& waylandDisplay() const { return waylandDisplay_; }
  // Xwayland's display (":3"), with Options::xwayland; empty otherwise.
  const std::string& x11Display() const { return x11Display_; }
  // The cookie file an X client of that display needs (XAUTHORITY); Mutter
  // writes it into the runtime folder.
  std::string x11Authority() const;
  // The variables a client of this session needs.
  std::map<std::string, std::string> environment() const;

  void exportEnvironment();

  // The session's processes, for their CPU time and placement; -1 when not
  // running.
  pid_t mutterPid() const { return mutter_; }
  pid_t pipeWirePid() const { return pipewire_; }
  pid_t wirePlumberPid() const { return wireplumber_; }
  // Mutter, what it started (Xwayland), PipeWire and WirePlumber.
  std::vector<pid_t> processes() const;

  // Moves every thread of processes() to `cpus` (empty: any CPU); a PipeWire
  // restarted later starts there. Pinning at exec is not enough on its own:
  // a process that starts EGL runs Mesa's CPU probe, which binds the thread
  // to each CPU in turn, and that thread has been seen on every CPU (Mutter's
  // main thread) or on one outside the set (Xwayland's) afterwards. So the
  // constructor pins the session this way again once it is up, and a caller
  // should once more after Xwayland has drawn (it starts EGL on its own time).
  void pinTo(const std::vector<int>& cpus);
  // The same with the CPUs last asked for (Options::cpus or pinTo's).
  void pinAgain() { pinTo(std::vector<int>(cpus_)); }

  // Stops PipeWire and WirePlumber and starts them again, as a crash and a
  // restart of the user's PipeWire would: Mutter closes every screen cast.
  // False when they did not come back.
  bool restartPipeWire();

  // Starts a client (no shell) in the session's environment; its stdout goes
  // to `stdoutPath` (empty: the test's stderr). Returns its pid or -1.
  pid_t spawn(const std::vector<std::string>& argv, const std::string& stdoutPath = {}) const;
  // Runs a client to its end; its exit status, or -1.
  int run(const std::vector<std::string>& argv) const;
  // Like run(), returning what it wrote to stdout.
  std::string output(const std::vector<std::string>& argv) const;

 private:
  bool start(const Options& options);
  pid_t launch(const std::vector<std::string>& argv, const std::string& logName,
               const std::map<std::string, std::string>& extra = {}, bool pinned = false);
  bool waitFor(const std::string& what, pid_t child, const std::function<bool()>& ready);
  bool startPipeWire();
  void stop(pid_t pid);
  void stopAll();
  std::string logTail() const;

  std::string dir_;
  std::string runtimeDir_;
  std::string busAddress_;
  std::string waylandDisplay_;
  std::string x11Display_;
  std::string error_;
  bool ok_ = false;
  std::vector<pid_t> children_;  // in start order
  std::vector<int> cpus_;
  pid_t mutter_ = -1;
  pid_t pipewire_ = -1;
  pid_t wireplumber_ = -1;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace tavelo::testing

#define TAVELO_REQUIRE_MUTTER(session)                                           \
  do {                                                                           \
    const std::string _reason = ::tavelo::testing::HeadlessMutter::skipReason(); \
    if (!_reason.empty()) {                                                      \
      TAVELO_SKIP_OUTSIDE_CI() << "needs Mutter: " << _reason;                   \
    }                                                                            \
    ASSERT_TRUE((session).ok()) << (session).error();                            \
  } while (0)
