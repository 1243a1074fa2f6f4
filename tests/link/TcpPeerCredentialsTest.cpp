// Finding the peer's socket of a loopback connection through the kernel's
// socket diagnostics: the request, the reading of answers, and real sockets.
#include <gtest/gtest.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "LoopbackClient.h"
#include "platform/linux/TcpPeerCredentials.h"

namespace tavelo::platform::linux {
namespace {

// Tests name an endpoint by its port alone, because both ends of these connections sit on the
// loopback address. Port and address are in host byte order here; code that builds or reads kernel
// structures converts them.
constexpr Endpoint ep(uint16_t port) { return Endpoint{kLoopbackAddress, port}; }

// One answer message as the kernel builds it: header, inet_diag_msg, and an
// attribute behind it (the kernel adds some whatever was asked).
std::vector<uint8_t> answer(uint8_t family, uint8_t state, uint16_t sport, uint16_t dport,
                            uint32_t uid, uint32_t inode, bool mapped = true) {
  // Both structures start zeroed, so fields not set below, such as the socket cookie and the
  // interface, reach the reader as zero bytes.
  nlmsghdr header{};
  inet_diag_msg msg{};
  msg.idiag_family = family;
  msg.idiag_state = state;
  msg.id.idiag_sport = htons(sport);
  msg.id.idiag_dport = htons(dport);
  // An IPv4 answer uses only the first of the four address words; an IPv6 answer uses all four, in
  // network byte order.
  if (family == AF_INET) {
    msg.id.idiag_src[0] = htonl(kLoopbackAddress);
    msg.id.idiag_dst[0] = htonl(kLoopbackAddress);
  } else {
    for (auto* words : {msg.id.idiag_src, msg.id.idiag_dst}) {
      words[2] = mapped ? htonl(0x0000FFFF) : 0;
      words[3] = mapped ? htonl(kLoopbackAddress) : htonl(1);
    }
  }
  msg.idiag_uid = uid;
  msg.idiag_inode = inode;
  const uint8_t attribute[8] = {8, 0, INET_DIAG_SHUTDOWN, 0, 0, 0, 0, 0};
  // The length covers the aligned header, the message and the attribute: 16 + 72 + 8 = 96 bytes. A
  // reader that insisted on exactly header plus message would refuse this answer.
  header.nlmsg_len = NLMSG_LENGTH(sizeof msg + sizeof attribute);
  header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  std::vector<uint8_t> out(header.nlmsg_len);
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + NLMSG_HDRLEN, &msg, sizeof msg);
  std::memcpy(out.data() + NLMSG_HDRLEN + sizeof msg, attribute, sizeof attribute);
  return out;
}

// Builds the reply netlink gives when a lookup fails. The error number travels negated, so ENOENT
// is stored as -ENOENT.
std::vector<uint8_t> errorAnswer(int error) {
  nlmsghdr header{};
  nlmsgerr body{};
  body.error = -error;
  header.nlmsg_len = NLMSG_LENGTH(sizeof body);
  header.nlmsg_type = NLMSG_ERROR;
  std::vector<uint8_t> out(header.nlmsg_len);
  std::memcpy(out.data(), &header, sizeof header);
  std::memcpy(out.data() + NLMSG_HDRLEN, &body, sizeof body);
  return out;
}

// Reads the request back field by field. The socket asked about is the peer's, so its port is the
// source and the server's port is the destination; swapping them would describe the server's own
// accepted socket.
TEST(SockDiag, TheRequestNamesExactlyOneSocket) {
  auto bytes = sockDiagRequest(ep(40202), ep(27183), 7);
  ASSERT_EQ(bytes.size(), sizeof(nlmsghdr) + sizeof(inet_diag_req_v2));
  // The bytes are copied into real structures rather than cast, since a byte vector promises
  // nothing about holding objects of these types.
  nlmsghdr header;
  inet_diag_req_v2 req;
  std::memcpy(&header, bytes.data(), sizeof header);
  std::memcpy(&req, bytes.data() + sizeof header, sizeof req);
  EXPECT_EQ(header.nlmsg_len, bytes.size());
  EXPECT_EQ(header.nlmsg_type, SOCK_DIAG_BY_FAMILY);
  EXPECT_EQ(header.nlmsg_flags, NLM_F_REQUEST) << "a lookup, not a dump of every socket";
  EXPECT_EQ(header.nlmsg_seq, 7u);
  EXPECT_EQ(req.sdiag_family, AF_INET);
  EXPECT_EQ(req.sdiag_protocol, IPPROTO_TCP);
  EXPECT_EQ(ntohs(req.id.idiag_sport), 40202);
  EXPECT_EQ(ntohs(req.id.idiag_dport), 27183);
  EXPECT_EQ(ntohl(req.id.idiag_src[0]), kLoopbackAddress);
  EXPECT_EQ(ntohl(req.id.idiag_dst[0]), kLoopbackAddress);
  // The kernel compares a given cookie with the socket's own. Both halves must hold the "no
  // cookie" value for the lookup to go by addresses and ports alone.
  EXPECT_EQ(req.id.idiag_cookie[0], INET_DIAG_NOCOOKIE);
  EXPECT_EQ(req.id.idiag_cookie[1], INET_DIAG_NOCOOKIE);
}

TEST(SockDiag, ReadsOnlyAnAnswerAboutThatSocket) {
  // Losing 20 of its 96 bytes leaves 76, or 60 after the header, less than the 72 of
  // inet_diag_msg, while the header still claims 96.
  auto truncated = answer(AF_INET, TCP_ESTABLISHED, 40202, 27183, 1000, 5);
  truncated.resize(truncated.size() - 20);
  auto lengthTooLarge = answer(AF_INET, TCP_ESTABLISHED, 40202, 27183, 1000, 5);
  // On a little-endian machine this is the low byte of nlmsg_len, so the header claims 255 bytes
  // where 96 exist.
  lengthTooLarge[0] = 0xFF;
  // The expected values separate two outcomes: a socket that matches but is closing is still
  // returned, with established false, while a reply about another address or port, or a damaged
  // one, gives no value at all.
  struct Case {
    const char* name;
    std::vector<uint8_t> reply;
    std::optional<PeerSocket> expected;
  } cases[] = {
      {"the phone's socket", answer(AF_INET, TCP_ESTABLISHED, 40202, 27183, 1000, 5),
       PeerSocket{1000, 5, true}},
      {"closed by its process at once: no owner",
       answer(AF_INET, TCP_FIN_WAIT2, 40202, 27183, 0, 0), PeerSocket{0, 0, false}},
      {"in TIME_WAIT", answer(AF_INET, TCP_TIME_WAIT, 40202, 27183, 0, 0), PeerSocket{0, 0, false}},
      {"an IPv6 socket through a v4-mapped address",
       answer(AF_INET6, TCP_ESTABLISHED, 40202, 27183, 1001, 6), PeerSocket{1001, 6, true}},
      {"an IPv6 socket on another address",
       answer(AF_INET6, TCP_ESTABLISHED, 40202, 27183, 1001, 6, false), std::nullopt},
      {"a listener the kernel fell back to", answer(AF_INET, TCP_LISTEN, 40202, 0, 1002, 7),
       std::nullopt},
      {"another socket", answer(AF_INET, TCP_ESTABLISHED, 40203, 27183, 1000, 5), std::nullopt},
      {"no such socket", errorAnswer(ENOENT), std::nullopt},
      {"cut short", truncated, std::nullopt},
      {"a length beyond the bytes", lengthTooLarge, std::nullopt},
      {"nothing", {}, std::nullopt},
      {"three bytes", {1, 2, 3}, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EQ(parseSockDiagReply(k.reply, ep(40202), ep(27183)), k.expected);
  }
}

// A listener and a client of our own on 127.0.0.1, the accepted socket, and
// both ends as the server sees them.
struct Loopback {
  // -1 means no descriptor yet; the destructor tests accepted against it, because accept may have
  // failed.
  int listener = -1;
  int accepted = -1;
  uint16_t port = 0;
  Endpoint ours, peer;
  std::unique_ptr<testing::LoopbackClient> client;

  // Binding with port 0 lets the kernel pick a free port, which getsockname then reports. The
  // listener must exist before the client connects, and its backlog completes the connection
  // before accept is called, so one thread can play both sides.
  Loopback() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener, 1);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    client = std::make_unique<testing::LoopbackClient>(port);
    accepted = ::accept(listener, nullptr, nullptr);
    sockaddr_in p{};
    len = sizeof p;
    ::getpeername(accepted, reinterpret_cast<sockaddr*>(&p), &len);
    ours = ep(port);
    // The client's port was chosen by the kernel too; only the accepted socket's peer address
    // reveals it.
    peer = ep(ntohs(p.sin_port));
  }
  ~Loopback() {
    if (accepted >= 0) ::close(accepted);
    ::close(listener);
  }
};

// Waits for one lookup's answer.
struct Answer {
  // Guards the fields below, which the lookup's thread writes and the test reads after wait() has
  // returned true.
  std::mutex mutex;
  std::condition_variable done;
  bool arrived = false;
  std::optional<PeerSocket> peer;
  std::thread::id thread;

  // The handler keeps a pointer to this object, so the Answer must stay in place until the handler
  // has run.
  PeerCredentials::LookupHandler handler() {
    return [this](std::optional<PeerSocket> p) {
      std::lock_guard guard(mutex);
      peer = p;
      thread = std::this_thread::get_id();
      arrived = true;
      done.notify_all();
    };
  }
  bool wait() {
    std::unique_lock guard(mutex);
    // The predicate covers an answer that came before the wait began as well as a spurious wakeup.
    // A false result means that five seconds passed without one.
    return done.wait_for(guard, std::chrono::seconds(5), [&] { return arrived; });
  }
};

TEST(TcpPeerCredentials, FindsOurOwnClientOffTheCallersThread) {
  Loopback link;
  ASSERT_TRUE(link.client->ok());
  ASSERT_GE(link.accepted, 0);
  TcpPeerCredentials credentials;
  EXPECT_EQ(credentials.ownUid(), geteuid());
  Answer a;
  // The server's end comes first here, while querySocket takes the peer's end first.
  credentials.lookUpPeer(link.ours, link.peer, a.handler());
  ASSERT_TRUE(a.wait());
  ASSERT_TRUE(a.peer);
  EXPECT_EQ(a.peer->uid, geteuid());
  EXPECT_NE(a.peer->inode, 0u);
  EXPECT_TRUE(a.peer->established);
  EXPECT_NE(a.thread, std::this_thread::get_id());
  EXPECT_EQ(judgePeer(a.peer, geteuid()), PeerVerdict::ownUser);

  Answer none;
  // No client of this listener uses port 1. The handler must still be called, with no value, or a
  // caller would wait forever for a verdict.
  credentials.lookUpPeer(link.ours, ep(1), none.handler());
  ASSERT_TRUE(none.wait());
  EXPECT_EQ(none.peer, std::nullopt);
}

TEST(TcpPeerCredentials, AClientThatClosedAtOnceIsNobodys) {
  Loopback link;
  ASSERT_GE(link.accepted, 0);
  link.client->close();  // its socket lingers in FIN_WAIT2, orphaned
  // The accepted end stays open, so the client's socket cannot get past FIN_WAIT2 during the
  // query. The kernel still finds it, but no process owns it and its inode is 0.
  auto peer = querySocket(link.peer, link.ours);
  ASSERT_TRUE(peer);
  EXPECT_FALSE(peer->established);
  EXPECT_EQ(peer->inode, 0u);
  // Even for a server running as root.
  EXPECT_EQ(judgePeer(peer, 0), PeerVerdict::notEstablished);
}

TEST(TcpPeerCredentials, FindsAnIpv6ClientThroughItsV4MappedAddress) {
  // Java's sockets (the phone side of adb on some hosts) are IPv6 sockets
  // that reach an IPv4 listener through ::ffff:127.0.0.1.
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  int client = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(client, 0);
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  // sin_port is already in network byte order, so it is copied without conversion.
  to.sin6_port = addr.sin_port;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
  ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  sockaddr_in peer{};
  len = sizeof peer;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &len);
  // The listener sees an ordinary IPv4 peer, but the kernel files the client's socket under IPv6.
  // The query gets IPv4 endpoints and must find it all the same.
  auto found = querySocket(ep(ntohs(peer.sin_port)), ep(ntohs(addr.sin_port)));
  ASSERT_TRUE(found);
  EXPECT_TRUE(found->established);
  EXPECT_EQ(found->uid, geteuid());
  EXPECT_NE(found->inode, 0u);
  ::close(accepted);
  ::close(client);
  ::close(listener);
}

// The cases fix the order of the checks. With own uid 0, a closed socket reporting uid 0 and inode
// 0 is notEstablished, and the same socket marked established is noOwner, so a matching uid alone
// never passes. Root gets no wider rule: uid 65534 is otherUser to a server running as 0.
TEST(JudgePeer, OnlyAnEstablishedSocketOfOurUserWithAnOwnerPasses) {
  struct Case {
    std::optional<PeerSocket> peer;
    uint32_t own;
    PeerVerdict expected;
  } cases[] = {
      {PeerSocket{1000, 5, true}, 1000, PeerVerdict::ownUser},
      {PeerSocket{0, 5, true}, 0, PeerVerdict::ownUser},
      {PeerSocket{65534, 5, true}, 0, PeerVerdict::otherUser},
      {PeerSocket{0, 0, false}, 0, PeerVerdict::notEstablished},
      {PeerSocket{0, 0, true}, 0, PeerVerdict::noOwner},
      {PeerSocket{1000, 5, false}, 1000, PeerVerdict::notEstablished},
      {std::nullopt, 1000, PeerVerdict::notFound},
  };
  for (const auto& k : cases) {
    // The cases have no names, so a failure is labelled with the number of its expected verdict.
    SCOPED_TRACE(::testing::PrintToString(static_cast<int>(k.expected)));
    EXPECT_EQ(judgePeer(k.peer, k.own), k.expected);
  }
}

}  // namespace
}  // namespace tavelo::platform::linux
