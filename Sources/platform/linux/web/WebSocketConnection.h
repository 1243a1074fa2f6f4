#pragma once
// The owner's-queue half of one browser connection: the Connection the
// stream server holds. Bytes of arriving messages go into an exact-read
// inbox, as a TCP connection's bytes do; each send() is one message, queued
// on the session in call order. The session (SocketSession, on the private
// thread) does the socket work; this half only posts to it and hears back.
//
// Queue: every method and handler on `queue` (Network.h). Ownership: held
// by the stream server; holds the session and the private thread.

#include <deque>
#include <memory>
#include <string>

#include "base/DispatchQueue.h"
#include "platform/ExactReadInbox.h"
#include "platform/Network.h"

namespace tavelo::platform::linux::web {

class SocketSession;
class WebIo;

class WebSocketConnection final : public Connection,
                                  public std::enable_shared_from_this<WebSocketConnection> {
 public:
  // Made on the private thread once the handshake is done; attaches itself
  // to `session` there.
  static std::shared_ptr<WebSocketConnection> create(std::shared_ptr<SocketSession> session,
                                                     std::shared_ptr<WebIo> io,
                                                     DispatchQueuePtr queue, Endpoint local,
                                                     Endpoint remote);
  ~WebSocketConnection() override;

  void start(StateHandler handler) override;
  void receive(size_t length, ReadHandler handler) override;
  void send(std::vector<uint8_t> bytes, WriteHandler handler) override;
  size_t pendingWriteBytes() const override { return pendingWriteBytes_; }
  void cancel() override;
  // The page is sent a close code of ours (WebSocketNetwork::closeCode).
  void close(CloseReason reason) override;
  // A browser connection exists only once the browser has spoken: its
  // upgrade request, well-formed, from the page's origin and a socket of our
  // own user. So it is looked up as a phone that has said hello is.
  PeerStart peerStart() const override {
    return cancelled_ || finalReported_ || (inbox_.ended() && inbox_.unread() == 0)
               ? PeerStart::closed
               : PeerStart::spoke;
  }
  // Never silent: the watch runs at once.
  void watchPeerStart(std::function<void()> handler) override;
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }

  // ---- reports from the session, posted to `queue` ----
  void arrived(std::vector<uint8_t> bytes);
  void ended();                          // the browser closed the WebSocket
  void broke(const std::string& error);  // the socket or the protocol failed
  void written(const std::optional<std::string>& error);

 private:
  WebSocketConnection(std::shared_ptr<SocketSession> session, std::shared_ptr<WebIo> io,
                      DispatchQueuePtr queue, Endpoint local, Endpoint remote);
  struct Write {
    size_t size;
    WriteHandler handler;
  };
  void tryCompleteRead();
  void fail(const std::string& error);
  void report(ConnectionState state, const std::string& error);
  void closeSession(uint16_t code = 1000, std::string reason = {});

  // Declared first, so released last: the session's sockets belong to it.
  const std::shared_ptr<WebIo> io_;
  const std::shared_ptr<SocketSession> session_;
  const DispatchQueuePtr queue_;
  const Endpoint local_;
  const Endpoint remote_;
  StateHandler stateHandler_;
  bool finalReported_ = false;
  bool cancelled_ = false;
  bool sessionClosed_ = false;

  ExactReadInbox inbox_;
  bool reading_ = false;

  std::deque<Write> writes_;  // sent to the session, not yet written
  size_t pendingWriteBytes_ = 0;
};

}  // namespace tavelo::platform::linux::web
