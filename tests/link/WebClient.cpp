/*
 * Gives tests blocking calls for HTTP and WebSocket on the loopback address, built on Beast's
 * asynchronous operations. An operation's handler stores its result and sets a flag, and runUntil
 * drives the io_context on the calling thread until the flag is set or the deadline passes. An
 * HTTP request has its own context and connection, so nothing carries over between requests. The
 * WebSocket client keeps its context, stream and last close reason in State, and open() must
 * succeed before messages are exchanged.
 */
#include "link/WebClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>

namespace tavelo::testing {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = boost::asio::ip::tcp;

namespace {

// Runs the context until `done` or the time is up; false on timeout.
bool runUntil(boost::asio::io_context& context, const bool& done, double seconds) {
  // A context that has run out of work stays stopped, and later runs would return at once.
  // Restarting makes it usable for the next operation.
  context.restart();
  // The conversion keeps fractions of a second: 0.25 becomes 250 ms in the clock's own ticks.
  auto deadline = std::chrono::steady_clock::now() +
                  std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                      std::chrono::duration<double>(seconds));
  while (!done && std::chrono::steady_clock::now() < deadline) {
    // Runs one handler at most, so done is checked again after each.
    context.run_one_until(deadline);
  }
  return done;
}

tcp::endpoint loopback(uint16_t port) {
  return tcp::endpoint(boost::asio::ip::address_v4::loopback(), port);
}

}  // namespace

HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target) {
  HttpReply reply;
  boost::asio::io_context context;
  beast::tcp_stream stream(context);
  beast::error_code ec;
  stream.socket().connect(loopback(port), ec);
  if (ec) {
    reply.error = ec.message();
    return reply;
  }
  http::request<http::empty_body> request(http::string_to_verb(method), target, 11);
  request.set(http::field::host, "localhost:" + std::to_string(port));
  // Asks the server to close the connection after its reply, as it is used for one request only.
  request.keep_alive(false);
  bool written = false;
  http::async_write(stream, request, [&](beast::error_code e, size_t) {
    ec = e;
    written = true;
  });
  if (!runUntil(context, written, 5) || ec) {
    // The flag tells the two failures apart: a handler that ran left its error in ec, and one that
    // never ran means the time was up.
    reply.error = written ? ec.message() : "timed out writing";
    return reply;
  }
  beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // A reply to HEAD announces a length but carries no body.
  parser.skip(request.method() == http::verb::head);
  bool read = false;
  http::async_read(stream, buffer, parser, [&](beast::error_code e, size_t) {
    ec = e;
    read = true;
  });
  if (!runUntil(context, read, 5)) {
    reply.error = "timed out reading";
    return reply;
  }
  // A reply that breaks off is reported as an error with status 0, even if its headers had already
  // arrived.
  if (ec) {
    reply.error = ec.message();
    return reply;
  }
  const auto& response = parser.get();
  reply.status = static_cast<int>(response.result_int());
  reply.contentType = std::string(response[http::field::content_type]);
  reply.contentSecurityPolicy = std::string(response["Content-Security-Policy"]);
  reply.frameOptions = std::string(response["X-Frame-Options"]);
  reply.body = response.body();
  return reply;
}

// The context is declared before the stream that is built on it, so it is also destroyed after it.
struct WebSocketClient::State {
  boost::asio::io_context context;
  websocket::stream<beast::tcp_stream> ws{context};
  websocket::response_type handshake;
  beast::flat_buffer buffer;
  bool timedOut = false;
  int closeCode = 0;
  std::string closeReason;
};

WebSocketClient::WebSocketClient() : state_(std::make_unique<State>()) {}
// Defined here because unique_ptr needs the complete State to delete it.
WebSocketClient::~WebSocketClient() = default;

std::string WebSocketClient::open(uint16_t port, const Options& options) {
  beast::error_code ec;
  beast::get_lowest_layer(state_->ws).socket().connect(loopback(port), ec);
  if (ec) return ec.message();
  websocket::permessage_deflate deflate;
  deflate.client_enable = options.offerCompression;
  state_->ws.set_option(deflate);
  // The decorator is stored in the stream, so it holds its own copy of the origin and not a
  // reference to the caller's options.
  std::string origin = options.origin;
  state_->ws.set_option(
      websocket::stream_base::decorator([origin](websocket::request_type& request) {
        if (!origin.empty()) request.set(http::field::origin, origin);
      }));
  bool done = false;
  // The reply is kept in State, so the handshake's status and extensions can be read after a
  // refusal as well.
  state_->ws.async_handshake(state_->handshake, "localhost:" + std::to_string(port), options.target,
                             [&](beast::error_code e) {
                               ec = e;
                               done = true;
                             });
  if (!runUntil(state_->context, done, 5)) return "handshake timed out";
  if (ec) return ec.message();
  state_->ws.binary(true);
  return {};
}

int WebSocketClient::handshakeStatus() const {
  return static_cast<int>(state_->handshake.result_int());
}

std::string WebSocketClient::handshakeExtensions() const {
  return std::string(state_->handshake[http::field::sec_websocket_extensions]);
}

bool WebSocketClient::sendBinary(const std::vector<uint8_t>& bytes) {
  state_->ws.binary(true);
  beast::error_code ec;
  state_->ws.write(boost::asio::buffer(bytes), ec);
  return !ec;
}

bool WebSocketClient::sendText(const std::string& text) {
  state_->ws.text(true);
  beast::error_code ec;
  state_->ws.write(boost::asio::buffer(text), ec);
  // Text applies to this one message; the stream goes back to binary.
  state_->ws.binary(true);
  return !ec;
}

std::optional<std::vector<uint8_t>> WebSocketClient::read(double timeoutSeconds) {
  state_->timedOut = false;
  beast::error_code ec;
  bool done = false;
  // async_read appends to the buffer, so the previous message has to be cleared first.
  state_->buffer.clear();
  state_->ws.async_read(state_->buffer, [&](beast::error_code e, size_t) {
    ec = e;
    done = true;
  });
  if (!runUntil(state_->context, done, timeoutSeconds)) {
    // The read cannot be taken back: the connection is no use afterwards.
    state_->timedOut = true;
    beast::get_lowest_layer(state_->ws).socket().close(ec);
    done = false;
    // The pending read's handler refers to this function's locals. Closing the socket makes it
    // finish with an error, and running the context lets it do so before they go out of scope.
    runUntil(state_->context, done, 1);
    return std::nullopt;
  }
  if (ec) {
    // Without a close frame from the server, the code stays 0 and the reason empty.
    state_->closeCode = state_->ws.reason().code;
    state_->closeReason = std::string(state_->ws.reason().reason);
    return std::nullopt;
  }
  auto data = state_->buffer.cdata();
  const auto* first = static_cast<const uint8_t*>(data.data());
  // An empty message gives an empty vector, which differs from the missing value that means an
  // ended connection or a timeout.
  return std::vector<uint8_t>(first, first + data.size());
}

bool WebSocketClient::timedOut() const { return state_->timedOut; }
int WebSocketClient::closeCode() const { return state_->closeCode; }
std::string WebSocketClient::closeReason() const { return state_->closeReason; }

void WebSocketClient::close() {
  // Does nothing if the WebSocket never opened or has already closed, so a repeated call is
  // harmless.
  if (!state_->ws.is_open()) return;
  bool done = false;
  state_->ws.async_close(websocket::close_code::normal, [&](beast::error_code) { done = true; });
  runUntil(state_->context, done, 3);
}

}  // namespace tavelo::testing
