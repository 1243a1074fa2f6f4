#pragma once
// The private-thread half of one browser connection: the WebSocket after its
// handshake. It reads one message when its connection asks for bytes, writes
// the connection's messages one at a time in order, and closes with a close
// frame. What it learns it posts to the owner's queue, where the other half
// (WebSocketConnection) turns it into the Connection contract.
//
// Thread: every method runs on the WebIo thread (the connection posts them;
// checked).
// Ownership: shared by the connection and by the session's own pending
// operations; it holds the connection weakly.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"

namespace tavelo::platform::linux::web {

class WebSocketConnection;

class SocketSession : public std::enable_shared_from_this<SocketSession> {
 public:
  using Stream = boost::beast::websocket::stream<boost::beast::tcp_stream>;

  SocketSession(Stream stream, DispatchQueuePtr queue);

  // Called once, before anything else, with the half that hears of it.
  void attach(std::weak_ptr<WebSocketConnection> connection) {
    connection_ = std::move(connection);
  }
  // Reads the next message and reports it (or the end, or the failure).
  void readOne();
  // Sends `bytes` as one binary message after every earlier one.
  void write(std::vector<uint8_t> bytes);
  // Drops the writes not started yet and closes with a close frame of this
  // code and reason; the handshake is bounded by the stream's timeout.
  // Idempotent: the first call's code is the one sent.
  void close(uint16_t code = 1000, std::string reason = {});

 private:
  void writeNext();
  void shutDown();

  Stream stream_;
  const DispatchQueuePtr queue_;
  std::weak_ptr<WebSocketConnection> connection_;
  boost::beast::flat_buffer inbox_;
  std::deque<std::vector<uint8_t>> writes_;
  bool writing_ = false;
  bool closing_ = false;
};

}  // namespace tavelo::platform::linux::web
