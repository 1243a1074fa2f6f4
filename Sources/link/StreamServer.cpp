#include "link/StreamServer.h"

#include "base/Log.h"
#include "base/QueueCheck.h"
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
  // The sockets belong to `queue`; they are closed there (inline when the last
  // reference went away inside one of its tasks).
  auto listener = std::move(listener_);
  auto conn = std::move(conn_);
  if (!listener && !conn) return;
  queue->sync([&] {
    if (listener) listener->cancel();
    if (conn) conn->cancel();
    listener.reset();
    conn.reset();
  });
}

std::optional<std::string> StreamServer::start() {
  std::optional<std::string> error;
  queue->sync([&] {
    platform::ListenResult result = network_->listen(port);
    if (!result.listener) {
      error = result.error;
      return;
    }
    result.listener->start(
        weakly(shared_from_this(),
               [](StreamServer& self, std::shared_ptr<platform::Connection> c) { self.accept(c); }),
        [](const std::string& e) { NSLog("Tavelo: listener gagal " + e); });
    listeningPort_ = result.listener->port();
    listener_ = std::move(result.listener);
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

bool StreamServer::isOwnUser(const platform::Connection& connection) const {
  TAVELO_CHECK_ON(queue);
  auto uid = peers_->peerUid(connection.localEndpoint(), connection.remoteEndpoint());
  if (!uid) {
    NSLog("Tavelo: koneksi ditolak: pemilik soket " + connection.remoteEndpoint().toString() +
          " tidak ditemukan");
    return false;
  }
  if (*uid != peers_->ownUid()) {
    NSLog("Tavelo: koneksi ditolak dari uid " + std::to_string(*uid));
    return false;
  }
  return true;
}

void StreamServer::accept(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (!accepting_) {
    connection->cancel();
    return;
  }
  // Another account's process must not take the phone's place (it would see
  // the screen and move the mouse). It is refused before it can replace the
  // current connection.
  if (!isOwnUser(*connection)) {
    connection->cancel();
    return;
  }
  if (conn_) conn_->cancel();  // the newest connection always wins
  conn_ = connection;
  configSent_ = false;
  lastSPS_.reset();
  lastPPS_.reset();
  std::weak_ptr<StreamServer> weakSelf = weak_from_this();
  std::weak_ptr<platform::Connection> weakConn = connection;
  connection->start([weakSelf, weakConn](ConnectionState state, const std::string&) {
    auto self = weakSelf.lock();
    auto conn = weakConn.lock();
    if (!self || !conn) return;
    self->handleState(conn, state);
  });
}

void StreamServer::handleState(const ConnectionPtr& connection, ConnectionState state) {
  TAVELO_CHECK_ON(queue);
  switch (state) {
    case ConnectionState::ready:
      NSLog("Tavelo: HP tersambung");
      {
        std::lock_guard guard(lock_);
        _hasClient = true;
      }
      if (onConnected) onConnected();
      readHeader(connection);
      break;
    case ConnectionState::failed:  // not cancelled: the connection released itself
    case ConnectionState::cancelled:
      drop(connection);
      break;
  }
}

void StreamServer::drop(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  if (connection != conn_) return;  // replaced, or dropped before
  conn_.reset();
  {
    std::lock_guard guard(lock_);
    _hasClient = false;
  }
  NSLog("Tavelo: HP terputus");
  if (onDisconnected) onDisconnected();
}

// The read loop reads from the connection it was started on (held by the
// pending read), not from conn_. Closing means cancel(); the cancelled report
// then drops it.
void StreamServer::readHeader(const ConnectionPtr& connection) {
  TAVELO_CHECK_ON(queue);
  std::weak_ptr<StreamServer> weakSelf = weak_from_this();
  connection->receive(wire::kHeaderSize, [weakSelf, connection](ReadResult r) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (r.error || r.data.size() != wire::kHeaderSize) {
      connection->cancel();
      return;
    }
    uint8_t type = r.data[0];
    uint32_t length = readBE<uint32_t>(r.data, 1);
    if (length == 0) {
      if (self->onMessage) self->onMessage(type, {});
      self->continueAfterMessage(connection, r.endOfStream);
      return;
    }
    // The end-of-stream flag of a header with a payload is not looked at: the
    // payload read that follows reports it.
    if (length >= wire::kPhonePayloadLimit) {
      connection->cancel();
      return;
    }
    self->readPayload(connection, type, length);
  });
}

void StreamServer::readPayload(const ConnectionPtr& connection, uint8_t type, uint32_t length) {
  TAVELO_CHECK_ON(queue);
  std::weak_ptr<StreamServer> weakSelf = weak_from_this();
  connection->receive(length, [weakSelf, connection, type, length](ReadResult r) {
    auto self = weakSelf.lock();
    if (!self) return;
    if (r.error || r.data.size() != length) {
      connection->cancel();
      return;
    }
    if (self->onMessage) self->onMessage(type, r.data);
    self->continueAfterMessage(connection, r.endOfStream);
  });
}

void StreamServer::continueAfterMessage(const ConnectionPtr& connection, bool endOfStream) {
  TAVELO_CHECK_ON(queue);
  if (endOfStream) {
    connection->cancel();
    return;
  }
  readHeader(connection);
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
  std::vector<uint8_t> out;
  bool withConfig = frame.keyframe && frame.sps && frame.pps &&
                    (!configSent_ || !lastSPS_ || *frame.sps != *lastSPS_ || !lastPPS_ ||
                     *frame.pps != *lastPPS_);
  std::vector<uint8_t> configPacket;
  if (withConfig) {
    configPacket = packet(wire::kVideoConfig, videoConfigPayload(static_cast<uint32_t>(width_),
                                                                 static_cast<uint32_t>(height_),
                                                                 *frame.sps, *frame.pps));
    configSent_ = true;
    lastSPS_ = frame.sps;
    lastPPS_ = frame.pps;
  }
  if (!configSent_) {
    if (onFrameDropped) onFrameDropped(FrameDrop::noConfiguration);
    return;
  }
  std::vector<uint8_t> framePacket = packet(wire::kVideoFrame, videoFramePayload(frame));
  // One buffer, one write: configuration first.
  if (configPacket.empty()) {
    out = std::move(framePacket);
  } else {
    out.reserve(configPacket.size() + framePacket.size());
    out.insert(out.end(), configPacket.begin(), configPacket.end());
    out.insert(out.end(), framePacket.begin(), framePacket.end());
  }
  size_t queued = conn_->pendingWriteBytes();
  if (queued + out.size() > kMaxPendingWriteBytes) {
    NSLog("Tavelo: HP tidak membaca, koneksi ditutup (" + std::to_string(queued) +
          " byte menunggu dikirim)");
    if (onFrameDropped) onFrameDropped(FrameDrop::backlog);
    conn_->cancel();
    return;
  }
  conn_->send(std::move(out), [](std::optional<std::string> error) {
    if (error) NSLog("Tavelo: kirim gagal " + *error);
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
  if (!accepting && conn_) conn_->cancel();
}

}  // namespace tavelo
