#pragma once
// The simulated Network for tests: listeners and connections in memory on a
// SimQueue. The test connects a peer with connect(), which returns the
// MemoryConnection that the listener hands to its owner, and then plays the
// peer through that object (see MemoryConnection.h). It can also script
// listener failures and the peer's socket (owner, state), which
// credentials() answers. As on Linux, the answer is looked up on a queue of
// its own ("tavelo.peers", on the same scheduler), never on the network's.
//
// Queue: the SimQueue given at construction. The test calls these methods on
// its own thread between scheduler runs.

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/Network.h"
#include "platform/PeerCredentials.h"
#include "platform/sim/MemoryConnection.h"

namespace tavelo::platform::sim {

class MemoryListener;

class MemoryNetwork final : public Network, public std::enable_shared_from_this<MemoryNetwork> {
 public:
  static std::shared_ptr<MemoryNetwork> create(std::shared_ptr<SimQueue> queue,
                                               uint32_t ownUid = 1000);
  ~MemoryNetwork() override;

  ListenResult listen(uint16_t port) override;

  // The peer-owner answers for connections made here.
  std::shared_ptr<PeerCredentials> credentials();
  uint32_t ownUid() const { return ownUid_; }

  // ---- scripting, for the test ----
  struct ConnectOptions {
    // The user owning the peer's socket; empty: the owner cannot be found.
    // Default: the same user as ours.
    std::optional<std::optional<uint32_t>> uid;
    // False: the peer's socket is no longer established (it was closed).
    bool established = true;
    // 0: no process holds the peer's socket any more.
    uint64_t inode = 4711;
    // False: the connection reports ready only on peerBecomeReady().
    bool readyAtStart = true;

    static ConnectOptions owner(std::optional<uint32_t> uid) {
      ConnectOptions o;
      o.uid = uid;
      return o;
    }
    // A socket its process has closed at once: the kernel shows it as root's,
    // with no inode, no longer established.
    static ConnectOptions throwaway() {
      ConnectOptions o;
      o.uid = std::optional<uint32_t>(0);
      o.established = false;
      o.inode = 0;
      return o;
    }
    static ConnectOptions notReadyYet() {
      ConnectOptions o;
      o.readyAtStart = false;
      return o;
    }
  };
  // A peer connects to `port` from a fresh local port. Returns the connection
  // the listener will hand out when the queue runs, or nullptr when nothing is
  // listening there (the peer's connect is refused).
  std::shared_ptr<MemoryConnection> connect(uint16_t port, ConnectOptions options);
  std::shared_ptr<MemoryConnection> connect(uint16_t port) { return connect(port, {}); }

  // The next listen() fails with `error`.
  void failNextListen(std::string error) { nextListenError_ = std::move(error); }
  // The listener on `port` breaks with `error`.
  void failListener(uint16_t port, const std::string& error);
  bool isListening(uint16_t port) const;
  // Every connection made so far, oldest first.
  const std::vector<std::shared_ptr<MemoryConnection>>& connections() const { return connections_; }

 private:
  friend class MemoryListener;
  MemoryNetwork(std::shared_ptr<SimQueue> queue, uint32_t ownUid);

  std::shared_ptr<SimQueue> queue_;
  uint32_t ownUid_;
  std::optional<std::string> nextListenError_;
  std::map<uint16_t, std::weak_ptr<MemoryListener>> listeners_;
  std::vector<std::shared_ptr<MemoryConnection>> connections_;
  std::shared_ptr<SimQueue> lookupQueue_;
  std::map<uint16_t, std::optional<PeerSocket>> peerSockets_;  // by the peer's port
  uint16_t nextPeerPort_ = 40000;
  uint16_t nextEphemeralPort_ = 50000;
};

}  // namespace tavelo::platform::sim
