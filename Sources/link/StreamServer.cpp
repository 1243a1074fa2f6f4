#include "link/StreamServer.h"

#include <algorithm>

#include "base/Log.h"
#include "base/QueueCheck.h"
#include "base/StageTimes.h"
#include "link/PacketReader.h"
#include "link/Wire.h"

namespace tavelo {

using platform::ConnectionState;
using platform::ReadResult;

std::shared_ptr<StreamServer> StreamServer::create(
    uint16_t port, DispatchQueuePtr queue, std::shared_ptr<platform::Network> network,
    std::shared_ptr<platform::PeerCredentials> peers) {
  return std::shared_ptr<StreamServer>(
      new StreamServer(port, std::move(queue), std::move(network), std::move(peers)));
}

StreamServer::StreamServer(uint16_t port, DispatchQueuePtr queue,
                           std::shared_ptr<platform::Network> network,
                           std::shared_ptr<platform::PeerCredentials> peers)
    : port(port), queue(std::move(queue)), network_(std::move(network)), peers_(std::move(peers)) {}

StreamServer::~StreamServer() {
  if (listenRetry_) listenRetry_->cancel();
  if (listenRetryAlso_) listenRetryAlso_->cancel();
  for (auto& [reason, window] : refusals_) window.end->cancel();
  // The sockets belong to `queue`; they are closed there (inline when the last
  // reference went away inside one of its tasks).
  auto listener = std::move(listener_);
  auto listenerAlso = std::move(listenerAlso_);
  auto conn = std::move(conn_);
  auto candidates = std::move(candidates_);
  auto held = std::move(held_);
  if (!listener && !listenerAlso && !conn && candidates.empty() && held.empty()) return;
  queue->sync([&] {
    if (listener) listener->cancel();
    if (listenerAlso) listenerAlso->cancel();
    if (conn) conn->cancel();
    for (auto& c : candidates) {
      c.deadline->cancel();
      c.connection->cancel();
    }
    for (auto& h : held) {
      h.deadline->cancel();
      h.connection->cancel();
    }
    listener.reset();
    listenerAlso.reset();
    conn.reset();
    candidates.clear();
    held.clear();
  });
}

std::optional<std::string> StreamServer::start() {
  std::optional<std::string> error;
  queue->sync([&] {
    started_ = true;
    error = listenNow();
    if (error) listenFailed(*error);
  });
  return error;
}

uint16_t StreamServer::listeningPort() const { return listeningPort_; }

bool StreamServer::hasClient() const {
  std::lock_guard guard(lock_);
  return _hasClient;
}

void StreamServer::setStreamSize(int64_t width, int64_t height) {
  queue->sync([&] {
    width_ = width;
    height_ = height;
  });
}

void StreamServer::accept(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (!accepting_) {
    connection->close(platform::CloseReason::paused);
    return;
  }
  // A flood's connections are mostly closed by the time they are accepted:
  // refused here, they cost no lookup and wait in no line before the phone.
  // A phone says hello as soon as it is connected: one that has spoken is
  // looked up ahead of the silent ones, with room of its own.
  const platform::PeerStart start = connection->peerStart();
  if (start == platform::PeerStart::closed) {
    refuseClosed(connection);
    return;
  }
  const bool spoke = start == platform::PeerStart::spoke;
  // Another account's process must not take the phone's place (it would see
  // the screen and move the mouse). The owner is looked up off this queue;
  // the current connection keeps its place until the new one has passed.
  if (lineHasRoom(spoke)) {
    lookUp(connection, spoke);
  } else if (spoke) {
    refuseLineFull(connection);
  } else {
    // It may be a phone whose hello is a moment away.
    hold(connection);
  }
}

bool StreamServer::lineHasRoom(bool spoke) const {
  TAVELO_CHECK_ON(queue);
  return (spoke ? pendingFirstChecks_ : pendingPeerChecks_) < kMaxPendingPeerChecks;
}

void StreamServer::lookUp(const ConnectionPtr& connection, bool spoke) {
  TAVELO_CHECK_ON(queue);
  ++(spoke ? pendingFirstChecks_ : pendingPeerChecks_);
  // The answer comes on the lookup's queue. It holds our queue weakly: the
  // last reference to a queue must never go away on another queue's thread
  // that the first one may be waiting for.
  auto answer = [weakSelf = weak_from_this(), weakQueue = std::weak_ptr<DispatchQueue>(queue),
                 connection, spoke](std::optional<platform::PeerSocket> peer) mutable {
    auto queue = weakQueue.lock();
    if (!queue) return;
    // Moved on, so that the connection's last reference stays on our queue.
    queue->async([weakSelf, connection = std::move(connection), peer, spoke] {
      if (auto self = weakSelf.lock()) self->peerChecked(connection, peer, spoke);
    });
  };
  if (spoke) {
    peers_->lookUpPeerFirst(connection->localEndpoint(), connection->remoteEndpoint(),
                            std::move(answer));
  } else {
    peers_->lookUpPeer(connection->localEndpoint(), connection->remoteEndpoint(),
                       std::move(answer));
  }
}

void StreamServer::refuseClosed(const ConnectionPtr& connection) {
  refuse(connection, "soket sudah ditutup",
         "Tavelo: koneksi ditolak: soket " + connection->remoteEndpoint().toString() +
             " sudah ditutup");
}

void StreamServer::refuseLineFull(const ConnectionPtr& connection) {
  refuse(connection, "terlalu banyak menunggu pemeriksaan",
         "Tavelo: koneksi ditolak: terlalu banyak koneksi menunggu pemeriksaan");
}

void StreamServer::peerChecked(const ConnectionPtr& connection,
                               const std::optional<platform::PeerSocket>& peer, bool spoke) {
  TAVELO_CHECK_ON(queue);
  --(spoke ? pendingFirstChecks_ : pendingPeerChecks_);
  admitHeld();
  const std::string who = connection->remoteEndpoint().toString();
  switch (platform::judgePeer(peer, peers_->ownUid())) {
    case platform::PeerVerdict::ownUser:
      break;
    case platform::PeerVerdict::notFound:
      refuse(connection, "pemilik soket tidak ditemukan",
             "Tavelo: koneksi ditolak: pemilik soket " + who + " tidak ditemukan");
      return;
    case platform::PeerVerdict::notEstablished:
      refuse(connection, "soket sudah ditutup",
             "Tavelo: koneksi ditolak: soket " + who + " sudah ditutup");
      return;
    case platform::PeerVerdict::noOwner:
      refuse(connection, "soket tanpa pemilik",
             "Tavelo: koneksi ditolak: soket " + who + " tanpa pemilik");
      return;
    case platform::PeerVerdict::otherUser:
      refuse(connection, "dari uid " + std::to_string(peer->uid),
             "Tavelo: koneksi ditolak dari uid " + std::to_string(peer->uid));
      return;
  }
  // Paused while the lookup ran.
  if (!accepting_) {
    connection->close(platform::CloseReason::paused);
    return;
  }
  take(connection);
}

void StreamServer::refuse(const ConnectionPtr& connection, const std::string& reason,
                          const std::string& line) {
  TAVELO_CHECK_ON(queue);
  connection->cancel();
  // A flood must not fill the log, nor hide a new reason behind an old one:
  // each reason is told in full once, then counted over its window.
  std::string key = reason;
  if (!refusals_.count(key) && refusals_.size() >= kMaxRefusalReasons) key = "lain-lain";
  auto it = refusals_.find(key);
  if (it != refusals_.end()) {
    ++it->second.repeats;
    return;
  }
  NSLog(line);
  refusals_[key].end = queue->asyncAfter(
      kRefusalLogWindow,
      weakly(shared_from_this(), [key](StreamServer& self) { self.refusalWindowEnded(key); }));
}

void StreamServer::refusalWindowEnded(const std::string& reason) {
  TAVELO_CHECK_ON(queue);
  auto it = refusals_.find(reason);
  if (it == refusals_.end()) return;
  if (it->second.repeats == 0) {
    refusals_.erase(it);
    return;
  }
  NSLog("Tavelo: " + std::to_string(it->second.repeats) + " koneksi lain ditolak dalam " +
        std::to_string(static_cast<int>(kRefusalLogWindow)) + " detik terakhir (" + reason + ")");
  // Still going on, likely: keep counting for another window.
  it->second.repeats = 0;
  it->second.end = queue->asyncAfter(
      kRefusalLogWindow, weakly(shared_from_this(),
                                [reason](StreamServer& self) { self.refusalWindowEnded(reason); }));
}

void StreamServer::take(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (conn_) {
    addCandidate(connection);
    return;
  }
  makeCurrent(connection);
  startConnection(connection);
}

void StreamServer::makeCurrent(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  conn_ = connection;
  configSent_ = false;
  lastSPS_.reset();
  lastPPS_.reset();
  sendFailureLogged_ = std::make_shared<bool>(false);
}

void StreamServer::startConnection(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  std::weak_ptr<StreamServer> weakSelf = weak_from_this();
  std::weak_ptr<platform::Connection> weakConn = connection;
  connection->start([weakSelf, weakConn](ConnectionState state, const std::string&) {
    auto self = weakSelf.lock();
    auto conn = weakConn.lock();
    if (!self || !conn) return;
    self->handleState(conn, state);
  });
}

void StreamServer::announce() {
  TAVELO_CHECK_ON(queue);
  NSLog("Tavelo: HP tersambung");
  {
    std::lock_guard guard(lock_);
    _hasClient = true;
  }
  if (onConnected) onConnected();
}

void StreamServer::handleState(const ConnectionPtr& connection, ConnectionState state) {
  TAVELO_CHECK_ON(queue);
  switch (state) {
    case ConnectionState::ready:
      if (connection == conn_) {
        announce();
      } else {
        auto it = std::find_if(candidates_.begin(), candidates_.end(),
                               [&](const Candidate& c) { return c.connection == connection; });
        if (it == candidates_.end()) return;
        it->ready = true;
      }
      startReading(connection);
      break;
    case ConnectionState::failed:  // not cancelled: the connection released itself
    case ConnectionState::cancelled:
      drop(connection);
      break;
  }
}

void StreamServer::drop(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (forgetCandidate(connection)) return;
  if (connection != conn_) return;  // replaced, or dropped before
  conn_.reset();
  // Those waiting aside still take the link only by speaking (a phone's
  // hello comes at once): the phone's going must not hand the picture to a
  // connection that has said nothing, or something no phone says.
  {
    std::lock_guard guard(lock_);
    _hasClient = false;
  }
  NSLog("Tavelo: HP terputus");
  if (onDisconnected) onDisconnected();
}

// The read loop reads from the connection it was started on (held by the
// pending read), not from conn_. It asks for exactly what the connection's
// packet reader says the packet lacks, so that nothing past a message is read
// before the message was handled (a candidate's first message decides
// whether it takes the link). Closing means cancel(); the cancelled report
// then drops it.
void StreamServer::startReading(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  readMore(connection, std::make_shared<PacketReader>(wire::kMaxPhonePayload));
}

void StreamServer::readMore(const ConnectionPtr& connection,
                            const std::shared_ptr<PacketReader>& reader) {
  TAVELO_CHECK_ON(queue);
  const size_t wanted = reader->missing();
  std::weak_ptr<StreamServer> weakSelf = weak_from_this();
  connection->receive(wanted, [weakSelf, connection, reader, wanted](ReadResult r) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (r.error || r.data.size() != wanted) {
      connection->cancel();
      return;
    }
    reader->feed(r.data);
    auto message = reader->next();
    if (reader->failed()) {  // a header announcing more than a phone ever sends
      if (self->isCandidate(connection)) {
        self->dismissCandidate(connection, kNotPhoneReason, kNotPhoneLine);
        return;
      }
      connection->cancel();
      return;
    }
    // The end-of-stream flag of a header with a payload is not looked at: the
    // payload read that follows reports it.
    if (!message) {
      self->readMore(connection, reader);
      return;
    }
    if (!self->deliver(connection, message->type, message->payload)) return;
    if (r.endOfStream) {
      connection->cancel();
      return;
    }
    self->readMore(connection, reader);
  });
}

void StreamServer::send(EncodedFrame frame) {
  queue->async([weakSelf = weak_from_this(), frame = std::move(frame)] {
    if (auto self = weakSelf.lock()) self->sendStep(frame);
  });
}

void StreamServer::sendStep(const EncodedFrame& frame) {
  TAVELO_CHECK_ON(queue);
  if (!conn_) {
    if (onFrameDropped) onFrameDropped(FrameDrop::noConnection);
    return;
  }
  bool withConfig = frame.keyframe && frame.sps && frame.pps &&
                    (!configSent_ || !lastSPS_ || *frame.sps != *lastSPS_ || !lastPPS_ ||
                     *frame.pps != *lastPPS_);
  // One buffer, one write: configuration first, then the frame, whose access
  // unit is copied once, straight into its place.
  std::vector<uint8_t> out;
  if (withConfig) {
    out = packet(wire::kVideoConfig,
                 videoConfigPayload(static_cast<uint32_t>(width_), static_cast<uint32_t>(height_),
                                    *frame.sps, *frame.pps));
    configSent_ = true;
    lastSPS_ = frame.sps;
    lastPPS_ = frame.pps;
  }
  if (!configSent_) {
    if (onFrameDropped) onFrameDropped(FrameDrop::noConfiguration);
    return;
  }
  appendVideoFramePacket(out, frame);
  size_t queued = conn_->pendingWriteBytes();
  if (queued + out.size() > kMaxPendingWriteBytes) {
    NSLog("Tavelo: HP tidak membaca, koneksi ditutup (" + std::to_string(queued) +
          " byte menunggu dikirim)");
    if (onFrameDropped) onFrameDropped(FrameDrop::backlog);
    conn_->cancel();
    return;
  }
  // A peer that resets with frames queued fails each of them: one line for
  // the connection says it.
  conn_->send(std::move(out), [logged = sendFailureLogged_,
                               stamp = frame.captureTS](std::optional<std::string> error) {
    if (!error) stages::mark(stamp, stages::Stage::written);
    if (!error || *logged) return;
    *logged = true;
    NSLog("Tavelo: kirim gagal " + *error);
  });
}

void StreamServer::setAccepting(bool accepting) {
  queue->async([weakSelf = weak_from_this(), accepting] {
    if (auto self = weakSelf.lock()) self->acceptingStep(accepting);
  });
}

void StreamServer::acceptingStep(bool accepting) {
  TAVELO_CHECK_ON(queue);
  accepting_ = accepting;
  if (!accepting) {
    closeHeld();
    // Those waiting aside go quietly; the phone is told why.
    auto candidates = std::move(candidates_);
    candidates_.clear();
    for (auto& c : candidates) {
      c.deadline->cancel();
      c.connection->close(platform::CloseReason::paused);
    }
    if (conn_) conn_->close(platform::CloseReason::paused);
  }
  // Resuming is the moment a user expects the phone link back.
  if (accepting && started_ && !listener_) retryListen();
  if (accepting && networkAlso_ && !listenerAlso_) retryListenAlso();
}

}  // namespace tavelo
