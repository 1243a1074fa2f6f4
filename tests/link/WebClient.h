#pragma once
// A browser's side of the browser port, for tests: plain HTTP requests and a
// WebSocket client (Boost.Beast), each step bounded in time. No Boost in
// this header, so that a test can include it beside the standalone asio of
// the queues. One thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tavelo::testing {

struct HttpReply {
  int status = 0;  // 0: no reply (refused, closed, timed out)
  std::string contentType;
  std::string contentSecurityPolicy;
  std::string frameOptions;  // X-Frame-Options
  std::string body;
  std::string error;
};

// One request on a fresh connection to 127.0.0.1:port.
HttpReply httpRequest(uint16_t port, const std::string& method, const std::string& target);

class WebSocketClient {
 public:
  WebSocketClient();
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  struct Options {
    std::string origin = "http://localhost:27184";  // empty: no Origin header
    std::string target = "/ws";
    bool offerCompression = false;
  };
  // Connects and opens the WebSocket; empty on success, else why not.
  std::string open(uint16_t port, const Options& options);
  // The handshake reply's status and its Sec-WebSocket-Extensions.
  int handshakeStatus() const;
  std::string handshakeExtensions() const;

  bool sendBinary(const std::vector<uint8_t>& bytes);
  bool sendText(const std::string& text);
  // The next message; empty when the connection ended (closeCode() then
  // tells how) or nothing came in time (timedOut()).
  std::optional<std::vector<uint8_t>> read(double timeoutSeconds);
  bool timedOut() const;
  // The close frame's code, 0 when the connection ended without one.
  int closeCode() const;
  std::string closeReason() const;
  // Closes with a close frame and waits (bounded) for the answer.
  void close();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace tavelo::testing
