// The stream server's connections held aside while their lookup line is
// full: a phone may be accepted a moment before its hello arrives, among a
// flood's connections (see kMaxHeldConnections in StreamServer.h).

#include <algorithm>

#include "base/QueueCheck.h"
#include "link/StreamServer.h"

namespace tavelo {

void StreamServer::hold(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  // A flood's connections close within moments of their connect: the oldest
  // held one has most likely gone, and then gives its place.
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
  scheduleHeldRecheck();
}

void StreamServer::scheduleHeldRecheck() {
  TAVELO_CHECK_ON(queue);
  if (heldRecheck_ || held_.empty()) return;
  heldRecheck_ =
      queue->asyncAfter(kHeldRecheckSeconds, weakly(shared_from_this(), [](StreamServer& self) {
                          self.heldRecheck_.reset();
                          self.recheckHeld();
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
  if (!lineHasRoom(spoke)) return false;
  forgetHeld(index);
  lookUp(connection, spoke);
  return true;
}

void StreamServer::forgetHeld(size_t index) {
  TAVELO_CHECK_ON(queue);
  held_[index].deadline->cancel();
  held_.erase(held_.begin() + static_cast<std::ptrdiff_t>(index));
}

void StreamServer::recheckHeld() {
  TAVELO_CHECK_ON(queue);
  // Oldest first: each one looked up may fill its line for those behind.
  for (size_t i = 0; i < held_.size();) {
    if (!settleHeld(i)) ++i;
  }
  scheduleHeldRecheck();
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
  if (heldRecheck_) heldRecheck_->cancel();
  heldRecheck_.reset();
  auto held = std::move(held_);
  held_.clear();
  for (auto& h : held) {
    h.deadline->cancel();
    h.connection->close(platform::CloseReason::paused);
  }
}

}  // namespace tavelo
