#pragma once
// Who is at the other end of a loopback connection: the socket that the
// peer's process holds, found by the connection's exact addresses and ports.
// The stream server takes a phone connection only from an established socket
// that a process of its own user holds (adb's server, which carries the
// phone's connection, runs as that user), so that another account on the
// machine cannot take the phone's place.
//
// A socket whose process has closed it stays behind in the kernel for a while
// with no owner: it reads as uid 0 and inode 0 and is no longer established.
// Such a peer is nobody's, and never passes for our user (not even for root).
//
// Queue: lookUpPeer() may be called from any queue and returns at once; the
// lookup runs on the implementation's own queue, never on the caller's (the
// caller's queue also sends video), and `done` runs there, once. The lookup
// takes the same short time whatever else is open on the machine.
// Implementations: Linux asks the kernel's socket diagnostics; the simulated
// one answers what the test scripted.

#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Network.h"

namespace tavelo::platform {

// The peer's socket as the kernel reports it.
struct PeerSocket {
  uint32_t uid = 0;
  uint64_t inode = 0;  // 0: no process holds the socket any more
  bool established = false;
  bool operator==(const PeerSocket&) const = default;
};

class PeerCredentials {
 public:
  using LookupHandler = std::function<void(std::optional<PeerSocket> peer)>;

  virtual ~PeerCredentials() = default;

  // The user id our own sockets belong to.
  virtual uint32_t ownUid() const = 0;

  // Finds the peer's socket of the connection whose ends are `local` (ours)
  // and `remote` (the peer's); empty when no such socket is found (it is gone,
  // or the lookup failed).
  virtual void lookUpPeer(const Endpoint& local, const Endpoint& remote, LookupHandler done) = 0;
  // The same, ahead of the plain lookups waiting: for a connection whose
  // peer has already spoken, as a phone does at once, so that a flood of
  // silent connections does not hold the phone up. By default the same line.
  virtual void lookUpPeerFirst(const Endpoint& local, const Endpoint& remote, LookupHandler done) {
    lookUpPeer(local, remote, std::move(done));
  }
};

// Whether a peer may take the phone's place, and if not, why.
enum class PeerVerdict { ownUser, notFound, notEstablished, noOwner, otherUser };
PeerVerdict judgePeer(const std::optional<PeerSocket>& peer, uint32_t ownUid);

}  // namespace tavelo::platform
