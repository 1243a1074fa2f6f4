#pragma once
// Finds the peer socket of a loopback connection through the kernel's socket
// diagnostics (NETLINK_SOCK_DIAG, inet_diag): one request names the exact
// local and remote address and port of the peer's socket, and the kernel
// answers from its connection hash with that socket's state, owner and
// inode. The cost does not grow with the number of sockets on the machine,
// unlike reading the /proc/net/tcp tables, which a flood of connections makes
// slow exactly when it matters.
//
// A peer that connected from an IPv6 socket through a v4-mapped address sits
// in the same hash and is found by the same IPv4 request; the answer then
// carries IPv6 addresses.
//
// Queue: lookups run one at a time on the object's own queue
// ("tavelo.peers"), which it owns, and those asked first on a second one;
// handlers run there.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/DispatchQueue.h"
#include "platform/PeerCredentials.h"

namespace tavelo::platform::linux {

class TcpPeerCredentials final : public PeerCredentials {
 public:
  TcpPeerCredentials();
  uint32_t ownUid() const override;
  void lookUpPeer(const Endpoint& local, const Endpoint& remote, LookupHandler done) override;
  // On a queue of its own ("tavelo.peers1"), which no flood fills.
  void lookUpPeerFirst(const Endpoint& local, const Endpoint& remote, LookupHandler done) override;

 private:
  DispatchQueuePtr queue_;
  DispatchQueuePtr firstQueue_;
};

// The peer socket with these ends, asked of the kernel now; empty when the
// kernel knows no such socket or cannot be asked. Blocks for one round trip.
std::optional<PeerSocket> querySocket(const Endpoint& socketLocal, const Endpoint& socketRemote);

// The request for the socket whose own ends are `socketLocal` and
// `socketRemote`, as the bytes of one netlink message.
std::vector<uint8_t> sockDiagRequest(const Endpoint& socketLocal, const Endpoint& socketRemote,
                                     uint32_t sequence);

// Reads the kernel's answer to that request: the socket when the answer
// describes exactly it, empty for an error answer, another socket, or bytes
// that do not form a whole answer.
std::optional<PeerSocket> parseSockDiagReply(std::span<const uint8_t> reply,
                                             const Endpoint& socketLocal,
                                             const Endpoint& socketRemote);

}  // namespace tavelo::platform::linux
