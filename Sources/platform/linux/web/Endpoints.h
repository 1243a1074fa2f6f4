#pragma once
// A Boost.Asio TCP endpoint as the platform layer's Endpoint.

#include <boost/asio/ip/tcp.hpp>

#include "platform/Network.h"

namespace tavelo::platform::linux::web {

inline Endpoint toEndpoint(const boost::asio::ip::tcp::endpoint& e) {
  Endpoint out;
  if (e.address().is_v4()) out.address = e.address().to_v4().to_uint();
  out.port = e.port();
  return out;
}

}  // namespace tavelo::platform::linux::web
