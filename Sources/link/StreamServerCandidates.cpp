// The stream server's newcomers while a phone holds the link: they wait
// aside until they say what a phone says (see StreamServer.h).

#include <algorithm>

#include "base/QueueCheck.h"
#include "link/StreamServer.h"
#include "link/Wire.h"

namespace tavelo {

void StreamServer::addCandidate(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (candidates_.size() >= kMaxCandidates)
    dismissCandidate(candidates_.front().connection, "terlalu banyak koneksi baru menunggu",
                     kTooManyWaitingLine);
  std::weak_ptr<platform::Connection> weakConn = connection;
  auto deadline = queue->asyncAfter(kCandidateSeconds,
                                    weakly(shared_from_this(), [weakConn](StreamServer& self) {
                                      if (auto c = weakConn.lock()) self.candidateTimedOut(c);
                                    }));
  candidates_.push_back(Candidate{connection, std::move(deadline)});
  startConnection(connection);
}

bool StreamServer::isCandidate(const ConnectionPtr& connection) const {
  TAVELO_CHECK_ON(queue);
  return std::any_of(candidates_.begin(), candidates_.end(),
                     [&](const Candidate& c) { return c.connection == connection; });
}

bool StreamServer::forgetCandidate(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  auto it = std::find_if(candidates_.begin(), candidates_.end(),
                         [&](const Candidate& c) { return c.connection == connection; });
  if (it == candidates_.end()) return false;
  it->deadline->cancel();
  candidates_.erase(it);
  return true;
}

void StreamServer::candidateTimedOut(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (isCandidate(connection)) dismissCandidate(connection, "koneksi baru diam", kSilentLine);
}

void StreamServer::dismissCandidate(const ConnectionPtr& candidate, const std::string& key,
                                    const std::string& line) {
  TAVELO_CHECK_ON(queue);
  ConnectionPtr connection = candidate;  // `candidate` may live in candidates_
  forgetCandidate(connection);
  refuse(connection, key, line);
}

bool StreamServer::deliver(const ConnectionPtr& connection, uint8_t type,
                           std::span<const uint8_t> payload) {
  TAVELO_CHECK_ON(queue);
  if (connection != conn_) {
    if (!isCandidate(connection)) {  // replaced while its read was on its way
      connection->cancel();
      return false;
    }
    if (!isPhoneMessage(type, payload.size())) {
      dismissCandidate(connection, kNotPhoneReason, kNotPhoneLine);
      return false;
    }
    // A phone has spoken: it takes the link, and the one it replaces is told.
    forgetCandidate(connection);
    ConnectionPtr replaced = conn_;
    makeCurrent(connection);
    if (replaced) replaced->close(platform::CloseReason::replaced);
    announce();
  }
  if (onMessage) onMessage(type, payload);
  return true;
}

}  // namespace tavelo
