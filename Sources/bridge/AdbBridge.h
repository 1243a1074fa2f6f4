#pragma once
// The device bridge: finds adb (and, while it has none, looks again at every
// poll, so that an adb installed meanwhile is taken up), polls `adb devices` on its own
// serial queue ("tavelo.adb"), tells its owner when the set of ready phones
// changes, and, while no phone app is connected and the user has not paused,
// keeps port `port` reversed on every ready phone and launches the phone app
// on every phone that has just appeared. A new phone without the app gets the
// phone page instead: port `webPort` reversed as well (on every poll from
// then on) and http://localhost:webPort/ opened in its browser.
//
// No port, no phone: while our server is not listening (isServerListening
// answers false, say because another program holds the port), the bridge
// neither reverses the port nor launches the app, since whatever holds the
// port would get the phone's connection. A phone that appears meanwhile gets
// its app launched once the server listens again.
//
// Queue: every poll, every adb run and every callback run on `queue`, one at a
// time. Install the callbacks before start(); they are then read on `queue`
// only. isClientConnected and isPaused must be cheap and thread-safe (they
// read lock-guarded flags); onDevicesChanged should post its work elsewhere.
//
// Ownership: created through create() and owned by a shared_ptr; the polling
// timer holds the bridge weakly, and destroying the bridge stops polling. The
// bridge shares ownership of `processes` and `queue`.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "platform/Process.h"

namespace tavelo {

class AdbBridge : public std::enable_shared_from_this<AdbBridge> {
 public:
  struct Options {
    uint16_t port = 27183;
    // The browser's port, for phones without the app; 0: no page.
    uint16_t webPort = 27184;
    double pollIntervalSeconds = 2.0;
    // A single adb call still running after this long is killed, so that one
    // hung adb cannot hold up every later poll.
    double timeLimitSeconds = 10.0;
  };

  // Locates adb through `processes` (see AdbLocator.h) and starts nothing.
  static std::shared_ptr<AdbBridge> create(DispatchQueuePtr queue,
                                           std::shared_ptr<platform::Processes> processes,
                                           Options options);
  static std::shared_ptr<AdbBridge> create(DispatchQueuePtr queue,
                                           std::shared_ptr<platform::Processes> processes) {
    return create(std::move(queue), std::move(processes), Options{});
  }
  ~AdbBridge();
  AdbBridge(const AdbBridge&) = delete;
  AdbBridge& operator=(const AdbBridge&) = delete;

  // Polls at once and then every poll interval, for the life of the bridge.
  // A second call does nothing. Call it from the owner's queue.
  void start();

  const uint16_t port;
  const uint16_t webPort;
  const std::string androidPackage = "com.orvanta.tavelo";
  const std::string androidActivity = "com.orvanta.tavelo/.MainActivity";
  const DispatchQueuePtr queue;

  // Full path of adb: looked for at construction and then at each poll until
  // found, fixed from then on; empty while none is found. Any thread.
  std::optional<std::string> adbPath() const;

  std::function<bool()> isClientConnected = [] { return false; };
  std::function<bool()> isPaused = [] { return false; };
  std::function<bool()> isServerListening = [] { return true; };
  std::function<void(const std::vector<std::string>& serials)> onDevicesChanged;

 private:
  AdbBridge(DispatchQueuePtr queue, std::shared_ptr<platform::Processes> processes,
            Options options);
  // One poll. On `queue`.
  void tick();
  // Starts the app on a phone seen for the first time, or, where it is not
  // installed, the phone page. On `queue`.
  void open(const std::string& serial);
  // Runs adb with `arguments`; its standard output, or empty text on any
  // failure. On `queue`.
  std::string run(const std::vector<std::string>& arguments);
  // The same, but empty on a failure, so that it differs from no output.
  std::optional<std::string> runChecked(const std::vector<std::string>& arguments);

  const std::shared_ptr<platform::Processes> processes_;
  const Options options_;
  // Written on `queue` once, when adb is first found; read anywhere.
  mutable std::mutex adbPathLock_;
  std::optional<std::string> adbPath_;
  std::shared_ptr<RepeatingTimer> timer_;  // owner's queue
  std::set<std::string> known_;            // `queue` only
  // Seen while the server was not listening, app not launched yet; `queue` only.
  std::set<std::string> awaitingLaunch_;
  std::set<std::string> browserPhones_;  // known phones without the app; `queue` only
};

}  // namespace tavelo
