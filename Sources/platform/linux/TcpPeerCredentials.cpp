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

namespace {

// One netlink socket per thread that asks, kept open: under a flood every
// connection is looked up, and opening and closing a socket for each would
// cost more than the question itself.
class DiagSocket {
 public:
  ~DiagSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() {
    if (fd_ >= 0) return fd_;
    fd_ = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd_ < 0) return -1;
    // The kernel answers while handling the request; the limit only guards
    // against a kernel that never does.
    timeval limit{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd_;
  }
  // After a failure: the next question starts on a fresh socket, so that a
  // late answer to this one is never read as the next one's.
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
};

thread_local DiagSocket diagSocket;

}  // namespace

static std::optional<PeerSocket> askKernel(const Endpoint& socketLocal,
                                           const Endpoint& socketRemote, bool retry) {
  int fd = diagSocket.get();
  if (fd < 0) return std::nullopt;
  const uint32_t sequence = nextSequence++;
  auto request = sockDiagRequest(socketLocal, socketRemote, sequence);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(fd, request.data(), request.size(), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof kernel) != static_cast<ssize_t>(request.size())) {
    diagSocket.reset();
    return std::nullopt;
  }
  alignas(nlmsghdr) std::array<uint8_t, 8192> buffer;
  ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
  if (n <= 0) {
    diagSocket.reset();
    return std::nullopt;
  }
  // One request, one answer (the socket, or an error). An answer to an
  // earlier question (one that timed out) means the socket is out of step:
  // ask again on a fresh one.
  nlmsghdr header{};
  if (static_cast<size_t>(n) >= sizeof header) std::memcpy(&header, buffer.data(), sizeof header);
  if (header.nlmsg_seq != sequence) {
    diagSocket.reset();
    if (retry) return askKernel(socketLocal, socketRemote, false);
    return std::nullopt;
  }
  return parseSockDiagReply(std::span(buffer.data(), static_cast<size_t>(n)), socketLocal,
                            socketRemote);
}

std::optional<PeerSocket> querySocket(const Endpoint& socketLocal, const Endpoint& socketRemote) {
  return askKernel(socketLocal, socketRemote, true);
}

TcpPeerCredentials::TcpPeerCredentials()
    : queue_(AsioQueue::create("tavelo.peers")), firstQueue_(AsioQueue::create("tavelo.peers1")) {}

void TcpPeerCredentials::lookUpPeerFirst(const Endpoint& local, const Endpoint& remote,
                                         LookupHandler done) {
  firstQueue_->async([local, remote, done = std::move(done)] { done(querySocket(remote, local)); });
}

uint32_t TcpPeerCredentials::ownUid() const { return geteuid(); }

void TcpPeerCredentials::lookUpPeer(const Endpoint& local, const Endpoint& remote,
                                    LookupHandler done) {
  // The peer's socket has the connection's ends the other way round. The task
  // holds nothing of this object, so that it may outlive it.
  queue_->async([local, remote, done = std::move(done)] { done(querySocket(remote, local)); });
}

}  // namespace tavelo::platform::linux
