/*
 * Plays the computer's side of a connection over a loopback socket. Every received byte goes
 * through fill(), which stores it twice: in raw_ for exact byte comparisons and in reader_ for
 * whole packets. The two views are consumed separately, so reading packets leaves their bytes in
 * raw_. The reading calls turn their timeout into one deadline and give each fill() only what is
 * left of it. accept() must succeed before anything can be read or written.
 */
#include "FakeHost.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "link/Wire.h"

namespace tavelo::testing {

namespace {

// Never negative, because poll() takes a negative timeout as "wait for ever".
int remainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() < 0 ? 0 : static_cast<int>(left.count());
}

std::chrono::steady_clock::time_point after(double seconds) {
  return std::chrono::steady_clock::now() +
         std::chrono::duration_cast<std::chrono::steady_clock::duration>(
             std::chrono::duration<double>(seconds));
}

}  // namespace

FakeHost::FakeHost() {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the kernel pick a free port, which getsockname() reads back below. If bind or
  // listen fails, listener_ is -1 and port_ stays 0, and accept() then returns false.
  addr.sin_port = 0;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener_, 4) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  socklen_t len = sizeof addr;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
}

FakeHost::~FakeHost() {
  closeClient();
  closeListener();
}

bool FakeHost::accept(double timeoutSeconds) {
  if (listener_ < 0) return false;
  pollfd p{listener_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) return false;
  client_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
  if (client_ < 0) return false;
  int one = 1;
  // Sends small packets at once instead of holding them back to be merged with later ones.
  setsockopt(client_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return true;
}

bool FakeHost::write(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error return, where SIGPIPE would end the test process.
    ssize_t n = ::send(client_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool FakeHost::writePacket(uint8_t type, std::span<const uint8_t> payload) {
  return write(packet(type, payload));
}

bool FakeHost::fill(double timeoutSeconds) {
  if (client_ < 0) return false;
  pollfd p{client_, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(timeoutSeconds * 1000)) <= 0) return false;
  uint8_t buf[65536];
  ssize_t n = ::recv(client_, buf, sizeof buf, 0);
  if (n <= 0) return false;
  raw_.insert(raw_.end(), buf, buf + n);
  reader_.feed(std::span<const uint8_t>(buf, static_cast<size_t>(n)));
  return true;
}

std::optional<Packet> FakeHost::readPacket(double timeoutSeconds) {
  auto deadline = after(timeoutSeconds);
  while (true) {
    // Looks at the buffered packets before waiting, so one that has already arrived is returned
    // even with a timeout of 0.
    if (auto p = reader_.next()) return p;
    if (!fill(remainingMs(deadline) / 1000.0)) return std::nullopt;
  }
}

std::vector<uint8_t> FakeHost::readExactly(size_t n, double timeoutSeconds) {
  auto deadline = after(timeoutSeconds);
  while (raw_.size() < n) {
    // On a timeout or a close, the bytes received so far stay in raw_ for the next call.
    if (!fill(remainingMs(deadline) / 1000.0)) return {};
  }
  std::vector<uint8_t> out(raw_.begin(), raw_.begin() + static_cast<ptrdiff_t>(n));
  raw_.erase(raw_.begin(), raw_.begin() + static_cast<ptrdiff_t>(n));
  return out;
}

std::vector<Packet> FakeHost::packetsWithin(double seconds) {
  std::vector<Packet> out;
  auto deadline = after(seconds);
  while (remainingMs(deadline) > 0) {
    if (auto p = readPacket(remainingMs(deadline) / 1000.0)) out.push_back(std::move(*p));
  }
  while (auto p = reader_.next()) out.push_back(std::move(*p));
  return out;
}

void FakeHost::closeClient() {
  if (client_ >= 0) ::close(client_);
  client_ = -1;
}

void FakeHost::closeListener() {
  if (listener_ >= 0) ::close(listener_);
  listener_ = -1;
}

}  // namespace tavelo::testing
