#pragma once
// One HTTP connection of the browser port: answers GET and HEAD for the
// site's files (keep-alive as the browser asks) until the browser asks for
// the WebSocket on the socket path from an allowed origin, which hands the
// socket over to a SocketSession. Anything else gets its status code; a
// request that does not arrive whole within the time limit, or whose header
// is too large, ends the connection.
//
// Thread: the private thread only. Ownership: its own pending operations.

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <memory>
#include <optional>

#include "platform/linux/web/SiteContext.h"

namespace tavelo::platform::linux::web {

class HttpSession : public std::enable_shared_from_this<HttpSession> {
 public:
  static constexpr int kRequestSeconds = 10;
  static constexpr unsigned kHeaderLimit = 8 * 1024;

  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SiteContext> site);
  ~HttpSession();
  void start() { readRequest(); }

 private:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  void readRequest();
  void onRequest(boost::beast::error_code ec);
  void serveFile(const Request& request);
  void upgrade(Request request);
  void reply(const Request& request, boost::beast::http::status status, std::string body,
             const std::string& contentType, bool keepAlive);
  void shutDown();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<SiteContext> site_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
};

}  // namespace tavelo::platform::linux::web
