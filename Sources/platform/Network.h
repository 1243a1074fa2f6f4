#pragma once
// The phone link's sockets: a TCP listener on 127.0.0.1 and the connections it
// accepts, with exact reads, ordered writes, cancel and state reports.
//
// Queue: each Network belongs to one serial queue (for the Linux one, the
// AsioQueue whose io_context runs its sockets). Every method of Network,
// Listener and Connection is called on that queue, and every handler runs
// there, never inline inside the call that installs it.
//
// Ownership: whoever holds the shared_ptr owns the object; a pending read or
// write keeps its connection alive until it completes.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::platform {

// An IPv4 address and port, both in host byte order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  std::string toString() const;  // "127.0.0.1:27183"
};

inline constexpr uint32_t kLoopbackAddress = 0x7F000001;  // 127.0.0.1

// The completion of Connection::receive.
struct ReadResult {
  // What arrived: all the bytes asked for, or fewer (possibly none) when the
  // stream ended or failed first.
  std::vector<uint8_t> data;
  // The peer has closed its side and nothing follows `data`.
  bool endOfStream = false;
  // Set when the read failed (including a read cut short by cancel()).
  std::optional<std::string> error;
};

enum class ConnectionState { ready, failed, cancelled };

// What a newly accepted connection's peer has done so far, as far as can be
// told at once without reading: nothing yet, sent bytes (as a phone does
// right after connecting), or closed its side without a byte.
enum class PeerStart { silent, spoke, closed };

// Why the server ends a connection, for a peer that can be told (the page's
// WebSocket gets a close code of its own; a plain socket just closes).
enum class CloseReason {
  replaced,  // another phone took the link
  paused,    // the user paused Tavelo
};

class Connection {
 public:
  // `error` is the failure's description for `failed`, empty otherwise.
  using StateHandler = std::function<void(ConnectionState state, const std::string& error)>;
  using ReadHandler = std::function<void(ReadResult result)>;
  using WriteHandler = std::function<void(std::optional<std::string> error)>;

  virtual ~Connection() = default;

  // Installs the state handler and starts the connection. An accepted socket
  // counts as ready at once. Reports: ready (at most once, never after a final
  // state), then one final state: failed (the connection broke; the
  // implementation releases the socket itself) or cancelled (after cancel()).
  virtual void start(StateHandler handler) = 0;

  // Reads exactly `length` (> 0) bytes. One read at a time; the handler runs
  // once. Bytes beyond `length` that have arrived are kept for the next read.
  virtual void receive(size_t length, ReadHandler handler) = 0;

  // Queues `bytes` behind every earlier write; they go out in call order. The
  // handler runs once the bytes are handed to the system, or with the error's
  // description. Writes still waiting when cancel() is called are discarded
  // without their handler being called: ending the connection is not a send
  // failure.
  virtual void send(std::vector<uint8_t> bytes, WriteHandler handler) = 0;

  // Bytes given to send() whose write has not completed yet.
  virtual size_t pendingWriteBytes() const = 0;

  // Closes the connection; the state handler then reports cancelled (unless a
  // final state was reported before). A pending read completes with an error.
  // Calling it again does nothing.
  virtual void cancel() = 0;

  // As cancel(), telling the peer why where the connection can carry it.
  virtual void close(CloseReason reason) {
    (void)reason;
    cancel();
  }

  // A look at what waits on the connection, without reading it or waiting:
  // closed is a connection that can only be refused, known without asking
  // anyone; silent also when it cannot tell.
  virtual PeerStart peerStart() const { return PeerStart::silent; }

  // Runs `handler` once, as a task of the queue, as soon as peerStart()
  // would say something other than silent: bytes or the end of the stream
  // arrived, or the connection broke (posted at once when it already
  // does). So a connection waiting aside is looked at again when it has
  // something to say, not on a clock. Only before start(), one watch per
  // connection; once the connection is started or cancelled the handler no
  // longer runs. A connection that cannot tell never runs it.
  virtual void watchPeerStart(std::function<void()> handler) { (void)handler; }

  // Our end and the peer's end of the connection.
  virtual Endpoint localEndpoint() const = 0;
  virtual Endpoint remoteEndpoint() const = 0;
};

class Listener {
 public:
  using ConnectionHandler = std::function<void(std::shared_ptr<Connection> connection)>;
  using FailureHandler = std::function<void(const std::string& error)>;

  virtual ~Listener() = default;

  // Starts accepting: every new connection goes to `onConnection` (not yet
  // started). When the listener breaks while running, `onFailure` runs once
  // with the error's description and nothing more is accepted.
  virtual void start(ConnectionHandler onConnection, FailureHandler onFailure) = 0;

  // The port it is bound to (the chosen one when listen() was given 0).
  virtual uint16_t port() const = 0;

  // Stops accepting and releases the socket. No handler runs afterwards.
  virtual void cancel() = 0;
};

struct ListenResult {
  std::shared_ptr<Listener> listener;  // set on success
  std::string error;                   // the failure's description otherwise
};

class Network {
 public:
  virtual ~Network() = default;

  // Binds a listener to 127.0.0.1:`port` (0 picks a free port) with address
  // reuse, so that the port can be bound again while earlier connections
  // linger, and a short queue of pending connections (the phone needs one);
  // connections it accepts have Nagle's algorithm off. Failing to
  // create, bind or listen returns the error; the listener is not started.
  virtual ListenResult listen(uint16_t port) = 0;
};

}  // namespace tavelo::platform
