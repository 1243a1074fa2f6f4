#include "platform/linux/TcpNetwork.h"

#include <sys/socket.h>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>

#include "base/QueueCheck.h"
#include "platform/linux/TcpConnection.h"

namespace tavelo::platform::linux {
namespace {

// The system's longest queue of connections waiting to be accepted. A short
// one does not turn a flood away alone: when it is full the kernel drops
// every new connection's first packet, the phone's too, and the phone then
// waits a second for its retransmission. The accept loop drains the queue
// at once; the owner lookup bounds what happens after.
constexpr int kListenBacklog = SOMAXCONN;

class TcpListener final : public Listener, public std::enable_shared_from_this<TcpListener> {
 public:
  // Holds the queue only weakly: a pending accept keeps the listener alive,
  // and the queue must not be released from inside its own thread.
  TcpListener(asio::ip::tcp::acceptor acceptor, std::weak_ptr<DispatchQueue> queue)
      : acceptor_(std::move(acceptor)), queue_(std::move(queue)) {
    std::error_code ec;
    port_ = acceptor_.local_endpoint(ec).port();
  }
  ~TcpListener() override {
    std::error_code ec;
    acceptor_.close(ec);
  }

  void start(ConnectionHandler onConnection, FailureHandler onFailure) override {
    TAVELO_CHECK_ON(queue_);
    onConnection_ = std::move(onConnection);
    onFailure_ = std::move(onFailure);
    acceptNext();
  }

  uint16_t port() const override { return port_; }

  void cancel() override {
    TAVELO_CHECK_ON(queue_);
    stopped_ = true;
    std::error_code ec;
    acceptor_.close(ec);
  }

 private:
  void acceptNext() {
    acceptor_.async_accept(
        [self = shared_from_this()](const std::error_code& ec, asio::ip::tcp::socket socket) {
          TAVELO_CHECK_ON(self->queue_);
          if (self->stopped_) return;
          if (ec == asio::error::connection_aborted) {
            self->acceptNext();
            return;
          }
          if (ec) {
            self->stopped_ = true;
            if (self->onFailure_) self->onFailure_(ec.message());
            return;
          }
          std::error_code opt;
          socket.set_option(asio::ip::tcp::no_delay(true), opt);
          auto connection = std::make_shared<TcpConnection>(std::move(socket), self->queue_);
          if (self->onConnection_) self->onConnection_(connection);
          self->acceptNext();
        });
  }

  asio::ip::tcp::acceptor acceptor_;
  std::weak_ptr<DispatchQueue> queue_;
  uint16_t port_ = 0;
  bool stopped_ = false;
  ConnectionHandler onConnection_;
  FailureHandler onFailure_;
};

}  // namespace

ListenResult TcpNetwork::listen(uint16_t port) {
  TAVELO_CHECK_ON(queue_);
  asio::ip::tcp::acceptor acceptor(queue_->context());
  asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  std::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(kListenBacklog, ec);
  if (ec) return {nullptr, ec.message()};
  return {std::make_shared<TcpListener>(std::move(acceptor), queue_), {}};
}

}  // namespace tavelo::platform::linux
