#pragma once
// Finds the owner of a loopback connection's peer socket in the kernel's
// socket tables (/proc/net/tcp, and /proc/net/tcp6 for a peer that connected
// from an IPv6 socket through a v4-mapped address). The peer's socket is the
// row whose local end is the connection's remote end and whose remote end is
// our local end; its uid column is the owner. Our own accepted socket is the
// mirror row and never matches.

#include <string_view>

#include "platform/PeerCredentials.h"

namespace tavelo::platform::linux {

class TcpPeerCredentials final : public PeerCredentials {
 public:
  uint32_t ownUid() const override;
  std::optional<uint32_t> peerUid(const Endpoint& local, const Endpoint& remote) const override;
};

// The uid of the row in a /proc/net/tcp or /proc/net/tcp6 text whose local
// address is `socketLocal` and remote address is `socketRemote`.
std::optional<uint32_t> findSocketOwner(std::string_view table, const Endpoint& socketLocal,
                                        const Endpoint& socketRemote);

}  // namespace tavelo::platform::linux
