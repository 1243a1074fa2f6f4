/*
 * Plays both ends of a connection in memory: the peer calls change the inbox or the write state,
 * and the results reach the handlers as tasks posted to the queue, not from inside the call that
 * caused them. There is no lock; the connection's own calls check that they run on the queue. What
 * a task may still report is mostly decided when it runs, so a cancel in between counts.
 */
#include "platform/sim/MemoryConnection.h"

#include <cstdio>
#include <cstdlib>

#include "base/QueueCheck.h"

namespace tavelo::platform::sim {

MemoryConnection::MemoryConnection(std::shared_ptr<SimQueue> queue, Endpoint local, Endpoint remote,
                                   bool readyAtStart)
    : queue_(std::move(queue)), local_(local), remote_(remote), readyAtStart_(readyAtStart) {}

MemoryConnection::~MemoryConnection() = default;

void MemoryConnection::post(std::function<void()> task) {
  // The queue is held weakly; once it is gone, tasks are dropped and their handlers not called.
  if (auto queue = queue_.lock()) queue->async(std::move(task));
}

// Handlers may hold the connection that stores them; letting go of them here ends such a cycle.
void MemoryConnection::breakCycles() {
  stateHandler_ = nullptr;
  peerWatch_ = nullptr;
  inbox_.dropHandler();
  waiting_.clear();
}

void MemoryConnection::start(StateHandler handler) {
  TAVELO_CHECK_ON(queue_);
  stateHandler_ = std::move(handler);
  started_ = true;
  peerWatch_ = nullptr;
  if (readyAtStart_) peerBecomeReady();
}

void MemoryConnection::peerBecomeReady() {
  post([self = shared_from_this()] {
    // Tested when the task runs, so a ready still queued when the connection fails or is cancelled
    // goes unreported.
    if (self->finalReported_ || self->readyReported_ || !self->stateHandler_) return;
    self->readyReported_ = true;
    self->stateHandler_(ConnectionState::ready, {});
  });
}

void MemoryConnection::reportFinal(ConnectionState state, const std::string& error) {
  if (finalReported_) return;
  // Set now, not in the task, so the first final state wins: a cancel after peerFail reports
  // nothing more.
  finalReported_ = true;
  post([self = shared_from_this(), state, error] {
    if (self->stateHandler_) self->stateHandler_(state, error);
  });
}

PeerStart MemoryConnection::peerStart() const {
  // Unread bytes come first: a peer that sent and then closed counts as having spoken.
  if (inbox_.unread() > 0) return PeerStart::spoke;
  // A broken stream reads as an error on a socket, and is refused as one.
  return inbox_.ended() || inbox_.failed() ? PeerStart::closed : PeerStart::silent;
}

void MemoryConnection::watchPeerStart(std::function<void()> handler) {
  TAVELO_CHECK_ON(queue_);
  if (watched_ || started_ || cancelled_) {
    std::fprintf(stderr, "MemoryConnection::watchPeerStart: %s\n",
                 watched_ ? "watched twice" : "after start() or cancel()");
    std::abort();
  }
  watched_ = true;
  peerWatch_ = std::move(handler);
  firePeerWatch();
}

// Tried when the watch is set and after each peer event. Moving the handler out makes it fire at
// most once.
void MemoryConnection::firePeerWatch() {
  if (!peerWatch_ || peerStart() == PeerStart::silent) return;
  post([self = shared_from_this(), handler = std::move(peerWatch_)] {
    if (!self->started_ && !self->cancelled_) handler();
  });
  peerWatch_ = nullptr;
}

void MemoryConnection::close(CloseReason reason) {
  TAVELO_CHECK_ON(queue_);
  // A close after a cancel keeps the earlier reason.
  if (!cancelled_) closeReason_ = reason;
  cancel();
}

void MemoryConnection::cancel() {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;
  cancelled_ = true;
  peerWatch_ = nullptr;
  waiting_.clear();
  pendingWriteBytes_ = 0;
  // The inbox has to know of the cancel before a waiting read can be completed for it. Waiting
  // writes were dropped above without calling their handlers.
  inbox_.cancel();
  tryCompleteRead();
  reportFinal(ConnectionState::cancelled, {});
}

void MemoryConnection::receive(size_t length, ReadHandler handler) {
  TAVELO_CHECK_ON(queue_);
  inbox_.receive(length, std::move(handler));
  tryCompleteRead();
}

void MemoryConnection::tryCompleteRead() {
  auto done = inbox_.takeCompletion();
  if (!done) return;
  post([self = shared_from_this(), done = std::move(*done)]() mutable {
    done.run(self->cancelled_);
  });
}

void MemoryConnection::peerSend(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  inbox_.append(bytes);
  tryCompleteRead();
  firePeerWatch();
}

void MemoryConnection::peerClose() {
  inbox_.endStream();
  tryCompleteRead();
  firePeerWatch();
}

// Unlike peerFail, reports no final state, so sends still go through.
void MemoryConnection::peerFailRead(std::string error) {
  inbox_.setError(std::move(error));
  tryCompleteRead();
  firePeerWatch();
}

void MemoryConnection::peerFail(std::string error) {
  inbox_.fail(error);
  tryCompleteRead();
  firePeerWatch();
  reportFinal(ConnectionState::failed, error);
}

void MemoryConnection::peerFailNextWrite(std::string error) { nextWriteError_ = std::move(error); }

void MemoryConnection::send(std::vector<uint8_t> bytes, WriteHandler handler) {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;  // discarded, as the interface says
  if (finalReported_ || nextWriteError_) {
    std::string error = nextWriteError_ ? *nextWriteError_ : std::string("Connection is closed");
    // The scripted error serves one write only.
    nextWriteError_.reset();
    post([handler = std::move(handler), error] {
      if (handler) handler(error);
    });
    return;
  }
  pendingWriteBytes_ += bytes.size();
  waiting_.push_back(Write{std::move(bytes), std::move(handler)});
  flushWrites();
}

void MemoryConnection::peerSetReading(bool reading) {
  reading_ = reading;
  flushWrites();
}

void MemoryConnection::flushWrites() {
  while (reading_ && !waiting_.empty()) {
    Write w = std::move(waiting_.front());
    waiting_.pop_front();
    // Must come before the bytes are moved out. Writes of 100 and 50 bytes to a peer that is not
    // reading leave 150 pending; when it reads again, both are delivered and 0 remain.
    pendingWriteBytes_ -= w.bytes.size();
    delivered_.push_back(std::move(w.bytes));
    post([self = shared_from_this(), handler = std::move(w.handler)] {
      if (!self->cancelled_ && handler) handler(std::nullopt);
    });
  }
}

// Joins all writes delivered so far and removes nothing, so a later call returns the same bytes
// again and any new ones.
std::vector<uint8_t> MemoryConnection::peerReceived() const {
  std::vector<uint8_t> out;
  for (const auto& w : delivered_) out.insert(out.end(), w.begin(), w.end());
  return out;
}

}  // namespace tavelo::platform::sim

namespace tavelo::platform::sim {

size_t MemoryConnection::pendingWriteBytes() const {
  TAVELO_CHECK_ON(queue_);
  return pendingWriteBytes_;
}

}  // namespace tavelo::platform::sim
