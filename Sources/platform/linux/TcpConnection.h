#pragma once
// A Connection over an accepted asio TCP socket. The socket belongs to the
// AsioQueue whose io_context runs it, so every completion is a task of that
// queue; all methods are called there too (checked).
//
// Reads fill an inbox of our own and are answered from it, which lets one
// receive() see the end of the stream together with the bytes before it.
// The inbox reads ahead only while a receive() waits for bytes, so it never
// holds more than the outstanding request plus one chunk. Writes are kept in
// order in a queue of our own, one async_write at a time.

#include <asio/ip/tcp.hpp>
#include <deque>
#include <memory>

#include "base/DispatchQueue.h"
#include "platform/ExactReadInbox.h"
#include "platform/Network.h"

namespace tavelo::platform::linux {

class TcpConnection final : public Connection, public std::enable_shared_from_this<TcpConnection> {
 public:
  // `queue` is the one whose io_context runs `socket`; held weakly, as the
  // listener holds it.
  TcpConnection(asio::ip::tcp::socket socket, std::weak_ptr<DispatchQueue> queue);
  ~TcpConnection() override;

  void start(StateHandler handler) override;
  void receive(size_t length, ReadHandler handler) override;
  void send(std::vector<uint8_t> bytes, WriteHandler handler) override;
  size_t pendingWriteBytes() const override;
  void cancel() override;
  PeerStart peerStart() const override;
  void watchPeerStart(std::function<void()> handler) override;
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }

 private:
  struct Write {
    std::vector<uint8_t> bytes;
    WriteHandler handler;
  };
  void tryCompleteRead();
  void readMore(size_t wanted);
  void writeNext();
  void fail(const std::string& error);
  void report(ConnectionState state, const std::string& error);
  void closeSocket();

  asio::ip::tcp::socket socket_;
  std::weak_ptr<DispatchQueue> queue_;
  Endpoint local_;
  Endpoint remote_;
  StateHandler stateHandler_;
  // The watch of watchPeerStart(), until it ran or the connection started.
  std::function<void()> peerWatch_;
  bool finalReported_ = false;
  bool cancelled_ = false;

  ExactReadInbox inbox_;
  bool reading_ = false;

  std::deque<Write> writes_;
  bool writing_ = false;
  size_t pendingWriteBytes_ = 0;
};

}  // namespace tavelo::platform::linux
