#include "platform/PeerCredentials.h"

namespace tavelo::platform {

PeerVerdict judgePeer(const std::optional<PeerSocket>& peer, uint32_t ownUid) {
  if (!peer) return PeerVerdict::notFound;
  // Checked before the uid: an orphaned socket reads as uid 0, which is our
  // own uid when we run as root.
  if (!peer->established) return PeerVerdict::notEstablished;
  if (peer->inode == 0) return PeerVerdict::noOwner;
  if (peer->uid != ownUid) return PeerVerdict::otherUser;
  return PeerVerdict::ownUser;
}

}  // namespace tavelo::platform
