#include "platform/linux/TcpPeerCredentials.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>

#include "base/AsioQueue.h"

namespace tavelo::platform::linux {
namespace {

struct Request {
  nlmsghdr header;
  inet_diag_req_v2 body;
};

// The kernel keeps an address's four 32-bit words in network byte order.
bool sameAddress(uint8_t family, const uint32_t (&words)[4], uint32_t address) {
  if (family == AF_INET) return words[0] == htonl(address);
  // ::ffff:a.b.c.d, the only IPv6 form that can reach an IPv4 listener.
  return family == AF_INET6 && words[0] == 0 && words[1] == 0 && words[2] == htonl(0x0000FFFF) &&
         words[3] == htonl(address);
}

std::atomic<uint32_t> nextSequence{1};

}  // namespace

std::vector<uint8_t> sockDiagRequest(const Endpoint& socketLocal, const Endpoint& socketRemote,
                                     uint32_t sequence) {
  Request r{};
  r.header.nlmsg_len = sizeof r;
  r.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // No NLM_F_DUMP: the kernel looks the one socket up by its ends instead of
  // walking every socket.
  r.header.nlmsg_flags = NLM_F_REQUEST;
  r.header.nlmsg_seq = sequence;
  r.body.sdiag_family = AF_INET;
  r.body.sdiag_protocol = IPPROTO_TCP;
  r.body.idiag_states = ~0u;
  r.body.id.idiag_sport = htons(socketLocal.port);
  r.body.id.idiag_dport = htons(socketRemote.port);
  r.body.id.idiag_src[0] = htonl(socketLocal.address);
  r.body.id.idiag_dst[0] = htonl(socketRemote.address);
  r.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  r.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  std::vector<uint8_t> bytes(sizeof r);
  std::memcpy(bytes.data(), &r, sizeof r);
  return bytes;
}

std::optional<PeerSocket> parseSockDiagReply(std::span<const uint8_t> reply,
                                             const Endpoint& socketLocal,
                                             const Endpoint& socketRemote) {
  // Copied out field by field: the bytes carry no alignment promise.
  while (reply.size() >= sizeof(nlmsghdr)) {
    nlmsghdr header;
    std::memcpy(&header, reply.data(), sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > reply.size()) return std::nullopt;
    if (header.nlmsg_type == NLMSG_ERROR || header.nlmsg_type == NLMSG_DONE) return std::nullopt;
    if (header.nlmsg_type == SOCK_DIAG_BY_FAMILY) {
      if (header.nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return std::nullopt;
      inet_diag_msg msg;
      std::memcpy(&msg, reply.data() + NLMSG_HDRLEN, sizeof msg);
      // The kernel falls back to a listener on the port when no connection
      // matches; only the connection itself counts.
      if (ntohs(msg.id.idiag_sport) != socketLocal.port ||
          ntohs(msg.id.idiag_dport) != socketRemote.port ||
          !sameAddress(msg.idiag_family, msg.id.idiag_src, socketLocal.address) ||
          !sameAddress(msg.idiag_family, msg.id.idiag_dst, socketRemote.address))
        return std::nullopt;
      return PeerSocket{msg.idiag_uid, msg.idiag_inode, msg.idiag_state == TCP_ESTABLISHED};
    }
    size_t step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= reply.size()) break;
    reply = reply.subspan(step);
  }
  return std::nullopt;
}

std::optional<PeerSocket> querySocket(const Endpoint& socketLocal, const Endpoint& socketRemote) {
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return std::nullopt;
  // The kernel answers while handling the request; the limit only guards
  // against a kernel that never does.
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  const uint32_t sequence = nextSequence++;
  auto request = sockDiagRequest(socketLocal, socketRemote, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  std::optional<PeerSocket> found;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) == static_cast<ssize_t>(request.size())) {
    alignas(nlmsghdr) std::array<uint8_t, 8192> buffer;
    ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (n > 0) {
      found = parseSockDiagReply(std::span(buffer.data(), static_cast<size_t>(n)), socketLocal,
                                 socketRemote);
    }
  }
  ::close(fd);
  return found;
}

TcpPeerCredentials::TcpPeerCredentials() : queue_(AsioQueue::create("tavelo.peers")) {}

uint32_t TcpPeerCredentials::ownUid() const { return geteuid(); }

void TcpPeerCredentials::lookUpPeer(const Endpoint& local, const Endpoint& remote,
                                    LookupHandler done) {
  // The peer's socket has the connection's ends the other way round. The task
  // holds nothing of this object, so that it may outlive it.
  queue_->async([local, remote, done = std::move(done)] { done(querySocket(remote, local)); });
}

}  // namespace tavelo::platform::linux
