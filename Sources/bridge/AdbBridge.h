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
// its app launched once the server listens again. Likewise the page: while
// isPageAvailable answers false the web port is neither reversed nor opened,
// and a phone without the app waits until it answers true.
//
// Phones in turn: a phone that appears while another is connected is opened
// (app or page) at the first poll that finds no phone connected. A phone that
// appears while paused is not opened later. One phone on several transports
// (cable and network) counts once, by the serial it reports itself (asked once
// per network transport with `getprop ro.serialno`), and is addressed
// through its cable where it has one.
//
// Quit: removeReverses() takes back every reverse rule the bridge made, each
// call bounded in time; from then on the bridge runs adb no more.
//
// Queue: every poll, every adb run and every callback run on `queue`, one at a
// time. Install the callbacks before start(); they are then read on `queue`
// only. isClientConnected, isPaused, isServerListening and isPageAvailable
// must be cheap and thread-safe (they read lock-guarded flags);
// onDevicesChanged should post its work elsewhere. pollNow() and
// removeReverses() may be called from any thread: the first only posts to
// `queue`, the second shares only the mutex-guarded record of rules.
//
// Ownership: created through create() and owned by a shared_ptr; the polling
// timer holds the bridge weakly, and destroying the bridge stops polling. The
// bridge shares ownership of `processes` and `queue`.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/DispatchQueue.h"
#include "bridge/AdbTransports.h"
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
    // Each rule's removal at quit; a removal that runs out of it stops the
    // rest (adb is hung), so that quitting never waits long.
    double quitTimeLimitSeconds = 2.0;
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

  // Any thread: one poll as soon as `queue` is free, beside the regular ones;
  // for a phone that has just left, so that the next one's turn comes at once.
  void pollNow();

  // At quit, any thread (the owner's, while `queue` may be stuck in a hung
  // adb): no rule is made from now on; after the call under way (if any) has
  // ended, or at most the quit time limit later, runs
  // `adb -s S reverse --remove tcp:P` for every port P reversed on every serial
  // S, in the order they were first reversed. Blocks the caller meanwhile.
  void removeReverses();

  std::function<bool()> isClientConnected = [] { return false; };
  std::function<bool()> isPaused = [] { return false; };
  std::function<bool()> isServerListening = [] { return true; };
  // True while the web port listens, so that the page can be served.
  std::function<bool()> isPageAvailable = [] { return true; };
  std::function<void(const std::vector<std::string>& serials)> onDevicesChanged;

 private:
  AdbBridge(DispatchQueuePtr queue, std::shared_ptr<platform::Processes> processes,
            Options options);
  // One poll. On `queue`.
  void tick();
  // The phones listed now, each once. On `queue`.
  std::vector<Phone> listPhones();
  // Starts the app on a phone, or, where it is not installed, the phone page;
  // false when the page is not available yet (the phone waits). On `queue`.
  bool open(const Phone& phone);
  // `adb -s serial reverse tcp:P tcp:P`, recorded for removeReverses(). On `queue`.
  void reverse(const std::string& serial, uint16_t port);
  // removeReverses() has begun. Any thread.
  bool stopped();
  // Runs adb with `arguments`; its standard output, or empty text on any
  // failure and once quitting has begun. On `queue`.
  std::string run(const std::vector<std::string>& arguments);
  // The same, but empty on a failure, so that it differs from no output.
  std::optional<std::string> runChecked(const std::vector<std::string>& arguments);

  const std::shared_ptr<platform::Processes> processes_;
  const Options options_;
  // Written on `queue` once, when adb is first found; read anywhere.
  mutable std::mutex adbPathLock_;
  std::optional<std::string> adbPath_;
  std::shared_ptr<RepeatingTimer> timer_;  // owner's queue

  // `queue` only. Phones by identity.
  std::set<std::string> published_;                   // transports last told to the owner
  std::set<std::string> present_;                     // phones listed at the last poll
  std::map<std::string, std::string> identityCache_;  // network transport -> phone
  std::vector<std::string> waiting_;                  // seen, not opened yet, in order
  std::set<std::string> withoutApp_;                  // asked: the app is not installed
  std::set<std::string> pagePhones_;                  // the page was opened on these

  // The rules made, for removeReverses(), and whether an adb run is under
  // way on `queue`; guarded by reverseMutex_.
  std::mutex reverseMutex_;
  std::condition_variable adbDone_;
  bool _stopped = false;
  bool _adbRunning = false;
  std::vector<std::pair<std::string, uint16_t>> _reversed;
};

}  // namespace tavelo
