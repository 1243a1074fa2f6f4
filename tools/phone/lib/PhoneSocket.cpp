/*
 * Turns a host name and port into one connected TCP descriptor and moves raw bytes over it in both
 * directions. connect() has to succeed first: until it stores the descriptor, reads report closed
 * and writes fail. Writers share a lock so that whole buffers never interleave, while the reader
 * takes none. shutdown() ends the traffic but leaves the stored descriptor open until the
 * destructor, so its number cannot be reused under a thread still waiting in poll.
 */
#include "phone/lib/PhoneSocket.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tavelo::phone {

PhoneSocket::~PhoneSocket() {
  if (fd_ >= 0) ::close(fd_);
}

std::string PhoneSocket::connect(const std::string& host, uint16_t port) {
  std::string where = host + ":" + std::to_string(port);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found);
  if (rc != 0) return "cannot resolve " + host + ": " + gai_strerror(rc);
  std::string failure = "no address for " + where;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      failure = std::string("cannot make a socket: ") + std::strerror(errno);
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      int one = 1;
      // Small packets such as touches go out at once instead of waiting to be merged with later
      // ones.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      freeaddrinfo(found);
      return {};
    }
    // Saved first, because close() may overwrite errno.
    int err = errno;
    ::close(fd);
    if (err == ECONNREFUSED) {
      failure = "connection refused by " + where + " (is Tavelo running and not paused?)";
    } else {
      failure = "cannot connect to " + where + ": " + std::strerror(err);
    }
  }
  freeaddrinfo(found);
  return failure;
}

bool PhoneSocket::writeAll(std::span<const uint8_t> bytes) {
  std::lock_guard lock(writeLock_);
  if (fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // send() may take only part of the buffer, so the loop resumes at `done`. MSG_NOSIGNAL turns a
    // vanished peer into an error return; without it SIGPIPE would by default end the process.
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      lastError_ = std::strerror(errno);
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

PhoneSocket::ReadResult PhoneSocket::readSome(std::span<uint8_t> out, int timeoutMs, size_t& got) {
  got = 0;
  if (fd_ < 0) return ReadResult::closed;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) return ReadResult::timeout;
  if (ready < 0) {
    lastError_ = std::strerror(errno);
    return ReadResult::error;
  }
  ssize_t n;
  do {
    n = ::recv(fd_, out.data(), out.size(), 0);
  } while (n < 0 && errno == EINTR);
  // Zero bytes after a successful poll is the end of the stream, which is also how a local
  // shutdown() reaches the reader.
  if (n == 0) return ReadResult::closed;
  if (n < 0) {
    if (errno == ECONNRESET || errno == EPIPE) return ReadResult::closed;
    lastError_ = std::strerror(errno);
    return ReadResult::error;
  }
  got = static_cast<size_t>(n);
  return ReadResult::data;
}

void PhoneSocket::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

}  // namespace tavelo::phone
