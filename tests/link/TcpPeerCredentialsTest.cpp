// Finding the owner of a loopback peer's socket in the kernel's socket table.
#include <gtest/gtest.h>

#include "LoopbackClient.h"
#include "platform/linux/TcpPeerCredentials.h"

namespace tavelo::platform::linux {
namespace {

// Real lines: a listener on 27183, the phone's socket (uid 1000) from port
// 40202, our accepted socket (uid 0), and a socket of uid 65534.
constexpr std::string_view kTcp =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
    "timeout inode\n"
    "   0: 0100007F:6A2F 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        "
    "0 171955 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:9D0A 0100007F:6A2F 01 00000000:00000000 00:00000000 00000000  1000        "
    "0 172883 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 0100007F:6A2F 0100007F:9D0A 01 00000000:00000000 00:00000000 00000000     0        "
    "0 172884 1 0000000000000000 20 4 31 10 -1\n"
    "   3: 0100007F:9D0B 0100007F:6A2F 01 00000000:00000000 00:00000000 00000000 65534        "
    "0 172890 1 0000000000000000 20 4 30 10 -1\n";

constexpr std::string_view kTcp6 =
    "  sl  local_address                         remote_address                        st "
    "tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0000000000000000FFFF00000100007F:9D10 0000000000000000FFFF00000100007F:6A2F 01 "
    "00000000:00000000 00:00000000 00000000  1001        0 180001 1 0 20 4 30 10 -1\n"
    "   1: 00000000000000000000000001000000:9D11 00000000000000000000000001000000:6A2F 01 "
    "00000000:00000000 00:00000000 00000000  1002        0 180002 1 0 20 4 30 10 -1\n";

constexpr Endpoint ep(uint16_t port) { return Endpoint{kLoopbackAddress, port}; }

TEST(FindSocketOwner, PicksThePeersRowNotOurs) {
  struct Case {
    std::string_view table;
    Endpoint peer;
    Endpoint ours;
    std::optional<uint32_t> uid;
  } cases[] = {
      {kTcp, ep(40202), ep(27183), 1000},
      {kTcp, ep(27183), ep(40202), 0},  // the mirror row: our accepted socket
      {kTcp, ep(40203), ep(27183), 65534},
      {kTcp, ep(40204), ep(27183), std::nullopt},
      {kTcp, Endpoint{0x7F000002, 40202}, ep(27183), std::nullopt},
      {kTcp6, ep(40208), ep(27183), 1001},
      {kTcp6, ep(40209), ep(27183), std::nullopt},  // ::1, not a v4-mapped address
      {"garbage\n\n  1: zz:zz yy:yy 01 a b c 7 d\n", ep(1), ep(2), std::nullopt},
      {"", ep(40202), ep(27183), std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.peer.toString() + " -> " + k.ours.toString());
    EXPECT_EQ(findSocketOwner(k.table, k.peer, k.ours), k.uid);
  }
}

TEST(TcpPeerCredentials, FindsOurOwnClient) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  uint16_t port = ntohs(addr.sin_port);
  testing::LoopbackClient client(port);
  ASSERT_TRUE(client.ok());
  int accepted = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  sockaddr_in peer{};
  len = sizeof peer;
  ::getpeername(accepted, reinterpret_cast<sockaddr*>(&peer), &len);

  TcpPeerCredentials credentials;
  EXPECT_EQ(credentials.ownUid(), geteuid());
  EXPECT_EQ(credentials.peerUid(ep(port), ep(ntohs(peer.sin_port))), geteuid());
  EXPECT_EQ(credentials.peerUid(ep(port), ep(1)), std::nullopt);
  ::close(accepted);
  ::close(listener);
}

}  // namespace
}  // namespace tavelo::platform::linux
