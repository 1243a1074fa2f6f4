#include "platform/linux/web/HttpSession.h"

#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>

#include "platform/linux/web/Endpoints.h"
#include "platform/linux/web/SocketSession.h"
#include "platform/linux/web/WebIo.h"
#include "platform/linux/web/WebSocketConnection.h"

namespace tavelo::platform::linux::web {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// The page is small and changes with the program: never cached, never
// sniffed, never allowed to load or connect anywhere but here, and never
// framed by another site (a tap there would land on our page).
void setCommonHeaders(http::response<http::string_body>& response) {
  response.set(http::field::server, "Tavelo");
  response.set(http::field::cache_control, "no-store");
  response.set("X-Content-Type-Options", "nosniff");
  response.set("Referrer-Policy", "no-referrer");
  response.set("Content-Security-Policy",
               "default-src 'self'; connect-src 'self'; img-src 'self' data:; "
               "frame-ancestors 'none'");
  response.set("X-Frame-Options", "DENY");
}

}  // namespace

HttpSession::HttpSession(tcp::socket socket, std::shared_ptr<SiteContext> site)
    : stream_(std::move(socket)), site_(std::move(site)) {
  ++site_->sessions;
}

HttpSession::~HttpSession() {
  stopWaiting();
  releasePlace();
}

void HttpSession::releasePlace() {
  if (!holdsPlace_) return;
  holdsPlace_ = false;
  --site_->sessions;
}

void HttpSession::stopWaiting() {
  if (!waitingAt_) return;
  site_->waiting.erase(*waitingAt_);
  waitingAt_.reset();
}

bool HttpSession::giveUpPlace() {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (!waitingAt_) return false;
  stopWaiting();
  releasePlace();
  shutDown();
  return true;
}

void HttpSession::readRequest() {
  TAVELO_CHECK_ON_WEB_THREAD();
  stopWaiting();
  waitingAt_ = site_->waiting.insert(site_->waiting.end(), weak_from_this());
  parser_.emplace();
  parser_->header_limit(kHeaderLimit);
  // The page only ever sends requests without a body.
  parser_->body_limit(0);
  stream_.expires_after(std::chrono::seconds(kRequestSeconds));
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code ec, size_t) { self->onRequest(ec); });
}

void HttpSession::onRequest(beast::error_code ec) {
  TAVELO_CHECK_ON_WEB_THREAD();
  stopWaiting();
  if (ec) {
    shutDown();
    return;
  }
  Request request = parser_->release();
  // A page of another site may make the browser ask (a no-cors fetch, an
  // image): it gets nothing, and no connection is kept for it.
  if (request["Sec-Fetch-Site"] == "cross-site") {
    reply(request, http::status::forbidden, "", "text/plain", false);
    return;
  }
  if (websocket::is_upgrade(request)) {
    upgrade(std::move(request));
    return;
  }
  serveFile(request);
}

void HttpSession::serveFile(const Request& request) {
  TAVELO_CHECK_ON_WEB_THREAD();
  if (request.method() != http::verb::get && request.method() != http::verb::head) {
    reply(request, http::status::method_not_allowed, "", "text/plain", request.keep_alive());
    return;
  }
  std::string_view target = request.target();
  target = target.substr(0, target.find('?'));
  for (const auto& file : site_->site->files) {
    if (file.path == target) {
      reply(request, http::status::ok, std::string(file.body), file.contentType,
            request.keep_alive());
      return;
    }
  }
  reply(request, http::status::not_found, "", "text/plain", request.keep_alive());
}

void HttpSession::reply(const Request& request, http::status status, std::string body,
                        const std::string& contentType, bool keepAlive) {
  TAVELO_CHECK_ON_WEB_THREAD();
  auto response = std::make_shared<http::response<http::string_body>>(status, request.version());
  setCommonHeaders(*response);
  response->set(http::field::content_type, contentType);
  response->keep_alive(keepAlive);
  response->body() = std::move(body);
  response->prepare_payload();
  if (request.method() == http::verb::head) response->body().clear();
  http::async_write(stream_, *response,
                    [self = shared_from_this(), response](beast::error_code ec, size_t) {
                      if (ec || !response->keep_alive()) {
                        self->shutDown();
                        return;
                      }
                      self->readRequest();
                    });
}

void HttpSession::upgrade(Request request) {
  TAVELO_CHECK_ON_WEB_THREAD();
  std::string_view target = request.target();
  if (target.substr(0, target.find('?')) != site_->site->socketPath) {
    reply(request, http::status::not_found, "", "text/plain", false);
    return;
  }
  // WebSockets are not bound by the same-origin rule: without this, any
  // page open in a browser on this machine (or on the phone) could watch
  // the screen and click on it.
  std::string_view origin = request[http::field::origin];
  bool allowed = false;
  for (const auto& o : site_->origins) allowed = allowed || origin == o;
  if (!allowed) {
    reply(request, http::status::forbidden, "", "text/plain", false);
    return;
  }
  boost::system::error_code ignored;
  Endpoint local = toEndpoint(stream_.socket().local_endpoint(ignored));
  Endpoint remote = toEndpoint(stream_.socket().remote_endpoint(ignored));
  stream_.expires_never();
  auto ws = std::make_shared<SocketSession::Stream>(std::move(stream_));
  websocket::stream_base::timeout timeout;
  timeout.handshake_timeout = std::chrono::seconds(5);  // also bounds the closing handshake
  // A page that stops answering (a frozen tab) is let go; a still screen
  // sends nothing, so pings keep a live one open.
  timeout.idle_timeout = std::chrono::seconds(10);
  timeout.keep_alive_pings = true;
  ws->set_option(timeout);
  websocket::permessage_deflate noCompression;
  noCompression.server_enable = false;
  noCompression.client_enable = false;
  ws->set_option(noCompression);
  ws->set_option(websocket::stream_base::decorator(
      [](websocket::response_type& response) { response.set(http::field::server, "Tavelo"); }));
  // Kept until the handshake is over, whatever Beast does with it meanwhile.
  auto held = std::make_shared<Request>(std::move(request));
  ws->async_accept(*held, [ws, held, site = site_, local, remote](beast::error_code ec) {
    auto io = site->io.lock();
    if (ec || !io) return;
    auto session = std::make_shared<SocketSession>(std::move(*ws), site->queue);
    site->deliver(WebSocketConnection::create(session, io, site->queue, local, remote));
  });
}

void HttpSession::shutDown() {
  TAVELO_CHECK_ON_WEB_THREAD();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.socket().close(ec);
}

}  // namespace tavelo::platform::linux::web
