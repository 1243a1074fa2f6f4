#pragma once
// An in-memory Connection for tests. The server side uses the Connection
// methods; the test plays the peer with the peer...() methods, chunk by chunk:
// every peerSend() is one arrival, so a test chooses exactly how a message is
// split. Completions and state reports are posted to the SimQueue and run
// when the test runs the scheduler.
//
// Queue: the SimQueue given at construction, where the server's side runs
// (checked); tests call the peer methods from their own thread between
// scheduler runs.

#include <deque>
#include <memory>
#include <optional>
#include <span>

#include "base/SimScheduler.h"
#include "platform/ExactReadInbox.h"
#include "platform/Network.h"

namespace tavelo::platform::sim {

class MemoryConnection final : public Connection,
                               public std::enable_shared_from_this<MemoryConnection> {
 public:
  MemoryConnection(std::shared_ptr<SimQueue> queue, Endpoint local, Endpoint remote,
                   bool readyAtStart);
  ~MemoryConnection() override;

  // ---- the server's side ----
  void start(StateHandler handler) override;
  void receive(size_t length, ReadHandler handler) override;
  void send(std::vector<uint8_t> bytes, WriteHandler handler) override;
  size_t pendingWriteBytes() const override;
  void cancel() override;
  void close(CloseReason reason) override;
  PeerStart peerStart() const override;
  // As strict as a socket's, and stricter about its use: a second watch, or
  // one after start() or cancel(), aborts.
  void watchPeerStart(std::function<void()> handler) override;
  Endpoint localEndpoint() const override { return local_; }
  Endpoint remoteEndpoint() const override { return remote_; }

  // ---- the peer's side, driven by the test ----
  // Bytes that arrive for the server in one piece. An empty span does nothing.
  void peerSend(std::span<const uint8_t> bytes);
  // The peer closes its sending side after what it has sent.
  void peerClose();
  // The pending (or the next) read fails with `error`.
  void peerFailRead(std::string error);
  // The connection breaks: it reports failed with `error`.
  void peerFail(std::string error);
  // The next write completes with `error` and delivers nothing.
  void peerFailNextWrite(std::string error);
  // While false, writes stay pending (the peer's window is full); true
  // completes those waiting. Default true.
  void peerSetReading(bool reading);
  // For a connection made with readyAtStart false: report ready now.
  void peerBecomeReady();

  // Everything written so far, joined; and each send() as it was given.
  std::vector<uint8_t> peerReceived() const;
  const std::vector<std::vector<uint8_t>>& peerWrites() const { return delivered_; }
  bool isStarted() const { return started_; }
  bool isCancelled() const { return cancelled_; }
  // The reason given to close(), if it was closed that way.
  std::optional<CloseReason> closeReason() const { return closeReason_; }
  // Bytes the server has not read yet.
  size_t peerUnread() const { return inbox_.unread(); }

  // Drops the handlers the connection holds (they may hold it in turn).
  void breakCycles();

 private:
  struct Write {
    std::vector<uint8_t> bytes;
    WriteHandler handler;
  };
  void tryCompleteRead();
  void flushWrites();
  void reportFinal(ConnectionState state, const std::string& error);
  // Posts the watch once peerStart() says more than silent.
  void firePeerWatch();

  void post(std::function<void()> task);

  // Weak: posted tasks hold the connection, and the queue holds the
  // scheduler that holds the tasks.
  std::weak_ptr<SimQueue> queue_;
  Endpoint local_;
  Endpoint remote_;
  bool readyAtStart_;
  StateHandler stateHandler_;
  bool started_ = false;
  bool readyReported_ = false;
  bool finalReported_ = false;
  bool cancelled_ = false;
  std::optional<CloseReason> closeReason_;
  std::function<void()> peerWatch_;
  bool watched_ = false;

  ExactReadInbox inbox_;

  std::deque<Write> waiting_;
  size_t pendingWriteBytes_ = 0;
  bool reading_ = true;
  std::optional<std::string> nextWriteError_;
  std::vector<std::vector<uint8_t>> delivered_;
};

}  // namespace tavelo::platform::sim
