#pragma once
// Who is at the other end of a loopback connection: the user id that owns the
// peer's socket. The stream server takes a phone connection only from a
// socket of its own user (adb's server, which carries the phone's connection,
// runs as that user), so that another account on the machine cannot take the
// phone's place.
//
// Called on the network's queue. Implementations: Linux reads the kernel's
// socket table; the simulated one answers from what the test scripted.

#include <cstdint>
#include <optional>

#include "platform/Network.h"

namespace tavelo::platform {

class PeerCredentials {
 public:
  virtual ~PeerCredentials() = default;

  // The user id our own sockets belong to.
  virtual uint32_t ownUid() const = 0;

  // The user id that owns the peer's socket of the connection whose ends are
  // `local` (ours) and `remote` (the peer's); empty when no such socket is
  // found (for example, it belongs to another network namespace or is gone).
  virtual std::optional<uint32_t> peerUid(const Endpoint& local, const Endpoint& remote) const = 0;
};

}  // namespace tavelo::platform
