/*
 * Turns the message-based session on the private thread into exact-length reads and ordered sends
 * on the owner's queue. receive() puts a read into the inbox and asks the session for one message
 * at a time until that read can complete; the session's answers come back through arrived(),
 * ended(), broke() and written(). Work for the session is posted to the io_context, and results
 * are posted to the owner's queue. finalReported_ lets a single final state, failed or cancelled,
 * reach the handler, and sessionClosed_ lets a single close reach the session.
 */
#include "platform/linux/web/WebSocketConnection.h"

#include <boost/asio/post.hpp>

#include "base/QueueCheck.h"
#include "platform/linux/WebSocketNetwork.h"
#include "platform/linux/web/SocketSession.h"
#include "platform/linux/web/WebIo.h"

namespace tavelo::platform::linux::web {

std::shared_ptr<WebSocketConnection> WebSocketConnection::create(
    std::shared_ptr<SocketSession> session, std::shared_ptr<WebIo> io, DispatchQueuePtr queue,
    Endpoint local, Endpoint remote) {
  // The session keeps a weak pointer to this object, so a shared_ptr must own it before attach();
  // the constructor could not do this itself.
  std::shared_ptr<WebSocketConnection> connection(
      new WebSocketConnection(session, std::move(io), std::move(queue), local, remote));
  session->attach(connection);
  return connection;
}

WebSocketConnection::WebSocketConnection(std::shared_ptr<SocketSession> session,
                                         std::shared_ptr<WebIo> io, DispatchQueuePtr queue,
                                         Endpoint local, Endpoint remote)
    : io_(std::move(io)),
      session_(std::move(session)),
      queue_(std::move(queue)),
      local_(local),
      remote_(remote) {}

WebSocketConnection::~WebSocketConnection() { closeSession(); }

void WebSocketConnection::closeSession(uint16_t code, std::string reason) {
  // The first close decides the code and reason. The task captures the session rather than this
  // object, because the destructor also comes through here, when shared_from_this() is no longer
  // usable.
  if (sessionClosed_) return;
  sessionClosed_ = true;
  boost::asio::post(io_->context(), [session = session_, code, reason = std::move(reason)] {
    session->close(code, reason);
  });
}

void WebSocketConnection::report(ConnectionState state, const std::string& error) {
  // Posted, so that no handler runs inside the call that caused it.
  queue_->async([self = shared_from_this(), state, error] {
    if (self->stateHandler_) self->stateHandler_(state, error);
  });
}

void WebSocketConnection::start(StateHandler handler) {
  TAVELO_CHECK_ON(queue_);
  stateHandler_ = std::move(handler);
  // The handshake is done: ready at once, unless cancelled before the report.
  queue_->async([self = shared_from_this()] {
    // Tested when the task runs, not when it is posted: a cancel() or failure in between
    // suppresses ready, so ready cannot follow a final state.
    if (!self->finalReported_ && self->stateHandler_)
      self->stateHandler_(ConnectionState::ready, {});
  });
}

void WebSocketConnection::watchPeerStart(std::function<void()> handler) {
  TAVELO_CHECK_ON(queue_);
  queue_->async([self = shared_from_this(), handler = std::move(handler)] {
    // A start() or cancel() made before this task runs makes the watch pointless, so the handler
    // is then dropped without a call.
    if (!self->stateHandler_ && !self->cancelled_) handler();
  });
}

void WebSocketConnection::receive(size_t length, ReadHandler handler) {
  TAVELO_CHECK_ON(queue_);
  inbox_.receive(length, std::move(handler));
  tryCompleteRead();
}

void WebSocketConnection::tryCompleteRead() {
  auto done = inbox_.takeCompletion();
  if (!done) {
    // One message at a time, and only while a read waits for bytes: nothing
    // piles up here that the reader has not asked for.
    if (inbox_.missing() > 0 && !reading_) {
      // Stays set until arrived(), ended() or broke() answers, because a Beast stream allows one
      // outstanding read. If 10 bytes are wanted and messages of 4 and 6 arrive, the second
      // readOne() is posted only after the first message is in the inbox.
      reading_ = true;
      boost::asio::post(io_->context(), [session = session_] { session->readOne(); });
    }
    return;
  }
  queue_->async([self = shared_from_this(), done = std::move(*done)]() mutable {
    // The flag is read as the completion runs, so a cancel() made after the bytes were taken is
    // still seen.
    done.run(self->cancelled_);
  });
}

void WebSocketConnection::arrived(std::vector<uint8_t> bytes) {
  TAVELO_CHECK_ON(queue_);
  reading_ = false;
  inbox_.append(bytes);
  tryCompleteRead();
}

void WebSocketConnection::ended() {
  TAVELO_CHECK_ON(queue_);
  reading_ = false;
  // No state is reported here: bytes already in the inbox stay readable, and peerStart() turns to
  // closed once none are unread.
  inbox_.endStream();
  tryCompleteRead();
}

void WebSocketConnection::broke(const std::string& error) {
  TAVELO_CHECK_ON(queue_);
  reading_ = false;
  inbox_.fail(error);
  fail(error);
  tryCompleteRead();
}

void WebSocketConnection::fail(const std::string& error) {
  if (finalReported_) return;
  finalReported_ = true;
  closeSession();
  report(ConnectionState::failed, error);
}

void WebSocketConnection::send(std::vector<uint8_t> bytes, WriteHandler handler) {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;  // discarded, as the interface says
  if (finalReported_) {
    queue_->async([handler = std::move(handler)] {
      if (handler) handler(std::string("Connection is closed"));
    });
    return;
  }
  pendingWriteBytes_ += bytes.size();
  // Kept in step with the session's own queue: each written() answers the oldest entry. After
  // sends of 100 and 50 bytes the pending count is 150, and the first written() brings it to 50.
  writes_.push_back(Write{bytes.size(), std::move(handler)});
  boost::asio::post(io_->context(), [session = session_, bytes = std::move(bytes)]() mutable {
    session->write(std::move(bytes));
  });
}

void WebSocketConnection::written(const std::optional<std::string>& error) {
  TAVELO_CHECK_ON(queue_);
  if (writes_.empty()) return;  // dropped by cancel()
  Write done = std::move(writes_.front());
  writes_.pop_front();
  pendingWriteBytes_ -= done.size;
  if (done.handler) done.handler(error);
  if (error) {
    // The stream is broken: the rest cannot be written either.
    for (auto& w : writes_)
      if (w.handler) w.handler(error);
    writes_.clear();
    pendingWriteBytes_ = 0;
    inbox_.fail(*error);
    fail(*error);
    tryCompleteRead();
  }
}

void WebSocketConnection::close(CloseReason reason) {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;
  auto [code, text] = WebSocketNetwork::closeCode(reason);
  // Must come before cancel(), which closes with the default code 1000; its call then does
  // nothing, and the page gets the code for this reason.
  closeSession(code, text);
  cancel();
}

void WebSocketConnection::cancel() {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;
  cancelled_ = true;
  // The handlers of unfinished writes are dropped uncalled. A written() still on its way then
  // finds the queue empty and returns.
  writes_.clear();
  pendingWriteBytes_ = 0;
  closeSession();
  inbox_.cancel();
  tryCompleteRead();
  if (!finalReported_) {
    finalReported_ = true;
    report(ConnectionState::cancelled, {});
  }
}

}  // namespace tavelo::platform::linux::web
