#include "platform/linux/web/SocketSession.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/websocket/error.hpp>

#include "platform/linux/WebSocketNetwork.h"
#include "platform/linux/web/WebIo.h"
#include "platform/linux/web/WebSocketConnection.h"

namespace tavelo::platform::linux::web {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// Runs `step` with the connection half on the owner's queue, if it is still there.
template <typename Step>
void tell(const DispatchQueuePtr& queue, const std::weak_ptr<WebSocketConnection>& connection,
          Step step) {
  queue->async([connection, step = std::move(step)]() mutable {
    if (auto c = connection.lock()) step(*c);
  });
}

}  // namespace

SocketSession::SocketSession(Stream stream, DispatchQueuePtr queue)
    : stream_(std::move(stream)), queue_(std::move(queue)) {
  stream_.binary(true);
  // One send is one frame: the page gets it as one message either way, and
  // nothing is gained by cutting a frame into pieces.
  stream_.auto_fragment(false);
  stream_.read_message_max(WebSocketNetwork::kMaxMessageBytes);
}

void SocketSession::readOne() {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (closing_) return;
  stream_.async_read(inbox_, [self = shared_from_this()](beast::error_code ec, size_t n) {
    if (ec == websocket::error::closed) {
      tell(self->queue_, self->connection_, [](WebSocketConnection& c) { c.ended(); });
      return;
    }
    if (ec) {
      tell(self->queue_, self->connection_,
           [error = ec.message()](WebSocketConnection& c) { c.broke(error); });
      return;
    }
    if (!self->stream_.got_binary()) {
      // The link carries packets; text is not part of it.
      self->inbox_.consume(n);
      tell(self->queue_, self->connection_,
           [](WebSocketConnection& c) { c.broke("text message on the phone link"); });
      self->close();
      return;
    }
    auto data = self->inbox_.cdata();
    const auto* first = static_cast<const uint8_t*>(data.data());
    std::vector<uint8_t> bytes(first, first + data.size());
    self->inbox_.consume(n);
    tell(self->queue_, self->connection_,
         [bytes = std::move(bytes)](WebSocketConnection& c) mutable {
           c.arrived(std::move(bytes));
         });
  });
}

void SocketSession::write(std::vector<uint8_t> bytes) {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (closing_) return;
  writes_.push_back(std::move(bytes));
  if (!writing_) writeNext();
}

void SocketSession::writeNext() {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (writes_.empty() || closing_) return;
  writing_ = true;
  stream_.async_write(boost::asio::buffer(writes_.front()), [self = shared_from_this()](
                                                                beast::error_code ec, size_t) {
    self->writing_ = false;
    if (!self->writes_.empty()) self->writes_.pop_front();
    std::optional<std::string> error;
    if (ec) error = ec.message();
    tell(self->queue_, self->connection_, [error](WebSocketConnection& c) { c.written(error); });
    if (ec) {
      self->writes_.clear();
      return;
    }
    self->writeNext();
  });
}

void SocketSession::close(uint16_t code, std::string reason) {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (closing_) return;
  closing_ = true;
  // A write in progress finishes first (Beast orders the close frame after
  // it); the ones behind it are dropped, as a cancelled connection's are.
  if (writes_.size() > 1) writes_.erase(writes_.begin() + 1, writes_.end());
  if (!stream_.is_open()) {
    shutDown();
    return;
  }
  websocket::close_reason why(code);
  why.reason = reason;
  stream_.async_close(why, [self = shared_from_this()](beast::error_code) { self->shutDown(); });
}

void SocketSession::shutDown() {
  TAVELO_CHECK_ON_WEB_THREAD();
  beast::error_code ec;
  auto& socket = beast::get_lowest_layer(stream_).socket();
  if (!socket.is_open()) return;
  socket.shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace tavelo::platform::linux::web
