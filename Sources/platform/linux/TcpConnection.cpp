#include "platform/linux/TcpConnection.h"

#include <sys/socket.h>

#include <asio/post.hpp>
#include <asio/write.hpp>
#include <cerrno>

#include "base/QueueCheck.h"

namespace tavelo::platform::linux {
namespace {

// Large enough that a frame-sized message needs few system calls, small
// enough that reading ahead stays cheap.
constexpr size_t kReadChunk = 64 * 1024;

Endpoint toEndpoint(const asio::ip::tcp::endpoint& e) {
  Endpoint out;
  if (e.address().is_v4()) out.address = e.address().to_v4().to_uint();
  out.port = e.port();
  return out;
}

}  // namespace

TcpConnection::TcpConnection(asio::ip::tcp::socket socket, std::weak_ptr<DispatchQueue> queue)
    : socket_(std::move(socket)), queue_(std::move(queue)) {
  std::error_code ec;
  local_ = toEndpoint(socket_.local_endpoint(ec));
  remote_ = toEndpoint(socket_.remote_endpoint(ec));
}

TcpConnection::~TcpConnection() { closeSocket(); }

PeerStart TcpConnection::peerStart() const {
  TAVELO_CHECK_ON(queue_);
  if (inbox_.unread() > 0) return PeerStart::spoke;
  if (!socket_.is_open()) return PeerStart::silent;
  // A peek at what waits: end of stream reads as 0 bytes at once.
  char byte;
  ssize_t n = ::recv(const_cast<asio::ip::tcp::socket&>(socket_).native_handle(), &byte, 1,
                     MSG_PEEK | MSG_DONTWAIT);
  if (n > 0) return PeerStart::spoke;
  if (n == 0) return PeerStart::closed;
  // A reset reads as an error: that socket can only be refused too.
  return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? PeerStart::silent
                                                                   : PeerStart::closed;
}

void TcpConnection::watchPeerStart(std::function<void()> handler) {
  TAVELO_CHECK_ON(queue_);
  if (stateHandler_ || cancelled_ || finalReported_ || peerWatch_) return;
  peerWatch_ = std::move(handler);
  // Readable is what peerStart() looks for: bytes, the end, or an error.
  socket_.async_wait(asio::socket_base::wait_read,
                     [self = shared_from_this()](const std::error_code& ec) {
                       TAVELO_CHECK_ON(self->queue_);
                       auto handler = std::move(self->peerWatch_);
                       self->peerWatch_ = nullptr;
                       if (ec || self->cancelled_ || self->stateHandler_ || !handler) return;
                       handler();
                     });
}

void TcpConnection::closeSocket() {
  std::error_code ec;
  if (socket_.is_open()) {
    socket_.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }
}

void TcpConnection::report(ConnectionState state, const std::string& error) {
  // Posted, so that no handler runs inside the call that caused it.
  asio::post(socket_.get_executor(), [self = shared_from_this(), state, error] {
    if (self->stateHandler_) self->stateHandler_(state, error);
  });
}

size_t TcpConnection::pendingWriteBytes() const {
  TAVELO_CHECK_ON(queue_);
  return pendingWriteBytes_;
}

void TcpConnection::start(StateHandler handler) {
  TAVELO_CHECK_ON(queue_);
  stateHandler_ = std::move(handler);
  if (peerWatch_) {
    // The readability wait is the only operation yet: it ends here.
    peerWatch_ = nullptr;
    std::error_code ignored;
    socket_.cancel(ignored);
  }
  // An accepted socket is ready at once; the check runs when the report is
  // delivered, so a connection cancelled in between never reports ready.
  asio::post(socket_.get_executor(), [self = shared_from_this()] {
    if (!self->finalReported_ && self->stateHandler_)
      self->stateHandler_(ConnectionState::ready, {});
  });
}

void TcpConnection::fail(const std::string& error) {
  if (finalReported_) return;
  finalReported_ = true;
  // Nobody cancels a failed connection, so its descriptor is released here.
  closeSocket();
  report(ConnectionState::failed, error);
}

void TcpConnection::cancel() {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;
  cancelled_ = true;
  peerWatch_ = nullptr;
  // Writes still queued are dropped unannounced; the one in progress is
  // aborted by the close and its completion sees cancelled_.
  writes_.erase(writes_.begin() + (writing_ ? 1 : 0), writes_.end());
  pendingWriteBytes_ = writing_ && !writes_.empty() ? writes_.front().bytes.size() : 0;
  closeSocket();
  inbox_.cancel();
  tryCompleteRead();
  if (!finalReported_) {
    finalReported_ = true;
    report(ConnectionState::cancelled, {});
  }
}

void TcpConnection::receive(size_t length, ReadHandler handler) {
  TAVELO_CHECK_ON(queue_);
  inbox_.receive(length, std::move(handler));
  tryCompleteRead();
}

void TcpConnection::tryCompleteRead() {
  auto done = inbox_.takeCompletion();
  if (!done) {
    if (size_t missing = inbox_.missing(); missing > 0 && !reading_) readMore(missing);
    return;
  }
  // Delivered as a separate task: a read loop that asks again from inside its
  // handler must not recurse once per buffered message.
  asio::post(socket_.get_executor(),
             [self = shared_from_this(), done = std::move(*done)]() mutable {
               done.run(self->cancelled_);
             });
}

void TcpConnection::readMore(size_t wanted) {
  std::span<uint8_t> room = inbox_.prepare(std::max(wanted, kReadChunk));
  reading_ = true;
  socket_.async_read_some(asio::buffer(room.data(), room.size()),
                          [self = shared_from_this()](const std::error_code& ec, size_t n) {
                            TAVELO_CHECK_ON(self->queue_);
                            self->reading_ = false;
                            self->inbox_.commit(n);
                            if (ec == asio::error::eof) {
                              self->inbox_.endStream();
                            } else if (ec) {
                              self->inbox_.fail(ec.message());
                              if (!self->cancelled_) self->fail(ec.message());
                            }
                            self->tryCompleteRead();
                          });
}

void TcpConnection::send(std::vector<uint8_t> bytes, WriteHandler handler) {
  TAVELO_CHECK_ON(queue_);
  if (cancelled_) return;  // discarded, as the interface says
  if (finalReported_) {
    std::string error = "Connection is closed";
    asio::post(socket_.get_executor(), [handler = std::move(handler), error] {
      if (handler) handler(error);
    });
    return;
  }
  pendingWriteBytes_ += bytes.size();
  writes_.push_back(Write{std::move(bytes), std::move(handler)});
  if (!writing_) writeNext();
}

void TcpConnection::writeNext() {
  if (writes_.empty()) return;
  writing_ = true;
  asio::async_write(socket_, asio::buffer(writes_.front().bytes),
                    [self = shared_from_this()](const std::error_code& ec, size_t) {
                      TAVELO_CHECK_ON(self->queue_);
                      self->writing_ = false;
                      Write done = std::move(self->writes_.front());
                      self->writes_.pop_front();
                      self->pendingWriteBytes_ -= done.bytes.size();
                      if (self->cancelled_) return;
                      if (done.handler)
                        done.handler(ec ? std::optional(ec.message()) : std::nullopt);
                      if (ec) {
                        // The stream is broken: the rest cannot be written either.
                        self->fail(ec.message());
                        for (auto& w : self->writes_)
                          if (w.handler) w.handler(ec.message());
                        self->writes_.clear();
                        self->pendingWriteBytes_ = 0;
                        return;
                      }
                      self->writeNext();
                    });
}

}  // namespace tavelo::platform::linux
