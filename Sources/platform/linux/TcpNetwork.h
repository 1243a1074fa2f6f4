#pragma once
// The Linux Network: asio TCP sockets on an AsioQueue's io_context (the
// "tavelo.net" queue in production), so that every socket completion runs as
// a task of that queue. Every method of the network, its listeners and their
// connections runs on that queue (checked).

#include <memory>

#include "base/AsioQueue.h"
#include "platform/Network.h"

namespace tavelo::platform::linux {

class TcpNetwork final : public Network {
 public:
  explicit TcpNetwork(std::shared_ptr<AsioQueue> queue) : queue_(std::move(queue)) {}

  // Socket creation, the address-reuse option, bind and listen report their
  // failures here. A failure of accept() while running is the listener's
  // failure (reported through its handler), except a connection that the peer
  // abandoned before it was accepted, which is skipped.
  ListenResult listen(uint16_t port) override;

 private:
  std::shared_ptr<AsioQueue> queue_;
};

}  // namespace tavelo::platform::linux
