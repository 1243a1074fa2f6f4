/*
 * A loopback listener for a single connection, whose wait a flag can end.
 */
#include "PeerListener.h"

#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tavelo::bench {

int PeerListener::listen() {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port stays 0, so the kernel picks a free one, which getsockname() then reads back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(fd_, 1) != 0) {
    return 0;
  }
  socklen_t len = sizeof addr;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

int PeerListener::accept(const std::vector<int>& cpus, const std::atomic<bool>& stopping) {
  if (!cpus.empty()) {
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus) CPU_SET(c, &set);
    // Process id 0 means the calling thread, not the whole process.
    sched_setaffinity(0, sizeof set, &set);
  }
  while (!stopping) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }
  return -1;
}

void PeerListener::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a further close(), such as the destructor's, do nothing.
  fd_ = -1;
}

}  // namespace tavelo::bench
