#pragma once
// The real `tavelo` program under test: started on a given X display with a
// HOME of its own (so its log and settings are private) and a small script in
// place of `adb` (found through ANDROID_HOME) that records every call and
// prints the device list the test sets. Waits on the log file are bounded
// polls. The destructor stops the program and removes its HOME.
// One thread.

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/Monitors.h"

namespace tavelo::testing {

// Path of the built `tavelo` program (set by the build); empty when the
// build has none.
std::string taveloBinary();
// Path of the built `tavelo-phone` program.
std::string phoneBinary();

class TaveloApp {
 public:
  struct Options {
    std::string display;               // ":41"
    std::vector<int> cpus;             // pin the program here; empty: any
    std::vector<std::string> devices;  // "SERIAL\tdevice" lines adb reports
    std::string preset;                // stored "preset" setting; empty: the default
    // More stored settings, as the settings file's lines "key=value".
    std::vector<std::pair<std::string, std::string>> settings = {};
    // A Wayland session instead of the X display (HeadlessMutter's
    // environment): the program then runs on GNOME, its window where it
    // chooses (a Wayland window where Qt's Wayland plugin is installed).
    std::map<std::string, std::string> session = {};
    // With a session: the window's Qt platform ("xcb" for the session's
    // Xwayland, named by DISPLAY and XAUTHORITY); empty: the program's choice.
    std::string qtPlatform = {};
  };

  explicit TaveloApp(Options options);
  ~TaveloApp();
  TaveloApp(const TaveloApp&) = delete;
  TaveloApp& operator=(const TaveloApp&) = delete;

  // Starts the program; empty on success.
  std::string start();
  // Asks it to quit (SIGTERM) and waits; its exit code, -1 if it had to be killed.
  int quit(double graceSeconds = 10);
  bool running() { return process_.running(); }
  pid_t pid() const { return process_.pid(); }

  const std::string& home() const { return home_; }
  std::string logPath() const { return home_ + "/.local/state/tavelo/tavelo.log"; }
  std::string outputPath() const { return home_ + "/tavelo.out"; }

  // Log messages (time stamps removed) written so far.
  std::vector<std::string> logMessages() const;
  // Waits until a message starting with `prefix` appears at or after message
  // number `from`; returns its index, or -1 on timeout.
  int waitForLog(const std::string& prefix, double timeoutSeconds, size_t from = 0) const;
  int countLog(const std::string& message) const;
  // Waits until this program (not another one) listens on 127.0.0.1:27183,
  // or no longer does; read from /proc, so that waiting does not connect.
  bool waitListening(bool listening, double timeoutSeconds) const;

  // The fake adb: what it prints for `devices`, and every call it got (one
  // line of space-separated arguments per call).
  void setDevices(const std::vector<std::string>& lines);
  // Whether `pm path` finds the phone app (it does unless told otherwise), on
  // every phone or on the one of this serial.
  void setAppInstalled(bool installed, const std::string& serial = {});
  // What `getprop ro.serialno` prints on `transport` (by default the
  // transport's own serial): the same phone on several transports.
  void setOwnSerial(const std::string& transport, const std::string& serial);
  std::vector<std::string> adbCalls() const;
  // Waits until the fake adb has been called with exactly `args` at least `count` times.
  bool waitForAdbCall(const std::string& args, int count, double timeoutSeconds) const;

  // Waits until the newest virtual monitor has taken its preset's mode (the
  // log's "Tavelo: mode <key> <w>x<h> -> 0" after "monitor virtual dibuat",
  // and RandR shows that size) and capture has started again; then the
  // monitor as RandR lists it.
  std::optional<XMonitor> settledMonitor(const HeadlessXorg& xorg, double timeoutSeconds) const;

  // The last lines of the log and of the program's output, for failure messages.
  std::string tail() const;

 private:
  Options options_;
  std::string home_;
  ChildProcess process_;
};

// True when something listens on 127.0.0.1:port (IPv4 loopback or any).
bool portListening(uint16_t port);
// True when process `pid` holds that listening socket.
bool portListeningBy(pid_t pid, uint16_t port);

// Bounded polling: calls `done` every `stepMs` until it is true or the time is up.
bool pollUntil(const std::function<bool()>& done, double timeoutSeconds, int stepMs = 20);

}  // namespace tavelo::testing
