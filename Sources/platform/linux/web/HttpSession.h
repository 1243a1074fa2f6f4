#pragma once
// One HTTP connection of the browser port: answers GET and HEAD for the
// site's files (keep-alive as the browser asks) until the browser asks for
// the WebSocket on the socket path from an allowed origin, which hands the
// socket over to a SocketSession. Anything else gets its status code; a
// request that does not arrive whole within the time limit, or whose header
// is too large, ends the connection.
//
// A request must arrive whole within kRequestSeconds of the wait's start (a
// new connection, or the end of the previous reply). While it waits, a
// session may be told to give its place to a newcomer (giveUpPlace()): no
// place can be held by a connection that only waits. A request another
// site's page made (Sec-Fetch-Site: cross-site) gets 403, and the
// connection ends.
//
// Thread: the private thread only (checked). Ownership: its own pending operations.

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
  static constexpr int kRequestSeconds = 3;
  static constexpr unsigned kHeaderLimit = 8 * 1024;

  HttpSession(boost::asio::ip::tcp::socket socket, std::shared_ptr<SiteContext> site);
  ~HttpSession();
  void start() { readRequest(); }
  // Closes a session that waits for a request, so that a newcomer can have
  // its place; false (and nothing done) when it is busy with one.
  bool giveUpPlace();

 private:
  using Request = boost::beast::http::request<boost::beast::http::empty_body>;
  void readRequest();
  void onRequest(boost::beast::error_code ec);
  void serveFile(const Request& request);
  void upgrade(Request request);
  void reply(const Request& request, boost::beast::http::status status, std::string body,
             const std::string& contentType, bool keepAlive);
  void shutDown();
  void stopWaiting();
  void releasePlace();

  boost::beast::tcp_stream stream_;
  std::shared_ptr<SiteContext> site_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::empty_body>> parser_;
  std::optional<std::list<std::weak_ptr<HttpSession>>::iterator> waitingAt_;
  bool holdsPlace_ = true;
};

}  // namespace tavelo::platform::linux::web
