// The stream server's connections held aside while their lookup line is
// full: a phone may be accepted a moment before its hello arrives, among a
// flood's connections (see kMaxHeldConnections in StreamServer.h).

#include <algorithm>

#include "base/QueueCheck.h"
#include "link/StreamServer.h"

namespace tavelo {

void StreamServer::hold(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  // Those that closed have gone already (their watch ran), but the oldest's
  // report may still be on its way: then it gives its place.
  if (held_.size() >= static_cast<size_t>(kMaxHeldConnections) && !settleHeld(0)) {
    refuseLineFull(connection);
    return;
  }
  std::weak_ptr<platform::Connection> weakConn = connection;
  auto deadline =
      queue->asyncAfter(kHeldSeconds, weakly(shared_from_this(), [weakConn](StreamServer& self) {
                          if (auto c = weakConn.lock()) self.heldTimedOut(c);
                        }));
  held_.push_back(Held{connection, std::move(deadline)});
  connection->watchPeerStart(weakly(shared_from_this(), [weakConn](StreamServer& self) {
    if (auto c = weakConn.lock()) self.heldWoke(c);
  }));
}

bool StreamServer::settleHeld(size_t index) {
  TAVELO_CHECK_ON(queue);
  ConnectionPtr connection = held_[index].connection;
  const platform::PeerStart start = connection->peerStart();
  if (start == platform::PeerStart::closed) {
    forgetHeld(index);
    refuseClosed(connection);
    return true;
  }
  const bool spoke = start == platform::PeerStart::spoke;
  if (!lineHasRoom(spoke)) {
    held_[index].spoke = spoke;
    return false;
  }
  forgetHeld(index);
  lookUp(connection, spoke);
  return true;
}

void StreamServer::forgetHeld(size_t index) {
  TAVELO_CHECK_ON(queue);
  held_[index].deadline->cancel();
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
}

void StreamServer::heldWoke(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  auto it = std::find_if(held_.begin(), held_.end(),
                         [&](const Held& h) { return h.connection == connection; });
  // Gone meanwhile: looked up with room on the silent line, or refused.
  if (it == held_.end()) return;
  settleHeld(static_cast<size_t>(it - held_.begin()));
}

void StreamServer::admitHeld() {
  TAVELO_CHECK_ON(queue);
  // Oldest first: each one looked up may fill its line for those behind.
  for (size_t i = 0; i < held_.size();) {
    if (!lineHasRoom(false) && !lineHasRoom(true)) return;
    if (lineHasRoom(held_[i].spoke) && settleHeld(i)) continue;
    ++i;
  }
}

void StreamServer::heldTimedOut(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  auto it = std::find_if(held_.begin(), held_.end(),
                         [&](const Held& h) { return h.connection == connection; });
  if (it == held_.end()) return;
  forgetHeld(static_cast<size_t>(it - held_.begin()));
  refuseLineFull(connection);
}

void StreamServer::closeHeld() {
  TAVELO_CHECK_ON(queue);
  auto held = std::move(held_);
  held_.clear();
  for (auto& h : held) {
    h.deadline->cancel();
    h.connection->close(platform::CloseReason::paused);
  }
}

}  // namespace tavelo
