#pragma once
// A blocking TCP client on 127.0.0.1 for the real-socket tests: plays the
// phone with plain POSIX calls, so the server's asio code is tested against
// something that does not share it.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavelo::testing {

class LoopbackClient {
 public:
  // Connects at once; ok() tells whether it worked.
  explicit LoopbackClient(uint16_t port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~LoopbackClient() { close(); }
  LoopbackClient(const LoopbackClient&) = delete;
  LoopbackClient& operator=(const LoopbackClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  bool send(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes = bytes.subspan(static_cast<size_t>(n));
    }
    return true;
  }

  // Ends our sending side (the server sees end of stream).
  void closeWrite() { ::shutdown(fd_, SHUT_WR); }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // Reads what arrives within `timeoutMs`; empty when nothing did. Sets
  // closed() when the server closed the connection.
  std::vector<uint8_t> receive(int timeoutMs) {
    std::vector<uint8_t> out;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, timeoutMs) <= 0) return out;
    out.resize(256 * 1024);
    ssize_t n = ::recv(fd_, out.data(), out.size(), 0);
    if (n <= 0) {
      closed_ = true;
      n = 0;
    }
    out.resize(static_cast<size_t>(n));
    return out;
  }

  // Reads until `count` bytes arrived or the connection closed.
  std::vector<uint8_t> receiveAtLeast(size_t count, int timeoutMs = 10000) {
    std::vector<uint8_t> out;
    while (out.size() < count && !closed_) {
      auto chunk = receive(timeoutMs);
      if (chunk.empty() && !closed_) break;
      out.insert(out.end(), chunk.begin(), chunk.end());
    }
    return out;
  }

  // Waits until the server closes the connection; false on timeout.
  bool waitClosed(int timeoutMs = 10000) {
    while (!closed_) {
      auto chunk = receive(timeoutMs);
      if (chunk.empty() && !closed_) return false;
    }
    return true;
  }
  bool closed() const { return closed_; }

 private:
  int fd_ = -1;
  bool closed_ = false;
};

}  // namespace tavelo::testing
