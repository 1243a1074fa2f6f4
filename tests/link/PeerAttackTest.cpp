// Throwaway connections against the real stream server: another user connects
// and closes at once, over and over, then connects, sends a hello and a right
// click and closes. A socket closed that way lingers in the kernel with no
// owning process (uid 0, inode 0), which must not pass for the phone's user,
// whichever user Tavelo runs as. The phone keeps its place and its stream,
// and the refusals leave a few log lines, not one per connection.
//
// Each case runs in a process of its own (a death-test child), because the
// server side may have to give up root for good: the child forks the attacker
// first, while it is still single-threaded, then takes the server's uid and
// starts the server. Needs root to run users other than our own.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "LoopbackClient.h"
#include "base/AsioQueue.h"
#include "base/Log.h"
#include "link/PacketReader.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/linux/TcpNetwork.h"
#include "platform/linux/TcpPeerCredentials.h"
#include "support/SkipOutsideCI.h"

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kThrowaways = 200;

// `patient` false: gives up after 20 ms, as a flood does when the server's
// short queue of pending connections is full and the kernel drops the SYN.
int connectTo(uint16_t port, bool patient = true) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (!patient) {
    timeval limit{0, 20000};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The attacker, in a forked child of a single-threaded process: plain system
// calls only. Waits for the port on `portPipe`, then attacks as `uid`.
[[noreturn]] void attack(int portPipe, uid_t uid) {
  uint16_t port = 0;
  if (::read(portPipe, &port, sizeof port) != sizeof port) _exit(10);
  if (uid != 0 && (setgid(uid) != 0 || setuid(uid) != 0)) _exit(11);
  for (int i = 0; i < kThrowaways; ++i) {
    int fd = connectTo(port, false);
    if (fd >= 0) ::close(fd);
  }
  int fd = connectTo(port);
  if (fd < 0) _exit(12);
  std::vector<uint8_t> bytes = packet(wire::kHello, helloPayload(666, 1080, 2340));
  auto click = packet(wire::kPointer, pointerPayload(wire::kPointerPress, 1, 0.5f, 0.5f));
  bytes.insert(bytes.end(), click.begin(), click.end());
  ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
  ::close(fd);
  _exit(0);
}

#define CHECK_OR_EXIT(cond, code)                  \
  do {                                             \
    if (!(cond)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #cond); \
      std::fflush(stderr);                         \
      _exit(code);                                 \
    }                                              \
  } while (0)

// The server side: as `serverUid`, with a phone of its own user connected,
// while the attacker runs. Exits 0 when the phone kept its place and its
// stream and nothing of the attacker's reached the server's owner.
[[noreturn]] void serveThroughTheAttack(uid_t serverUid, uid_t attackerUid) {
  int pipeFds[2];
  CHECK_OR_EXIT(::pipe(pipeFds) == 0, 20);
  pid_t attacker = fork();
  CHECK_OR_EXIT(attacker >= 0, 21);
  if (attacker == 0) {
    ::close(pipeFds[1]);
    attack(pipeFds[0], attackerUid);
  }
  ::close(pipeFds[0]);

  // A home the server's user can write its log in.
  std::string home = (std::filesystem::temp_directory_path() / "tavelo-attack-XXXXXX").string();
  CHECK_OR_EXIT(mkdtemp(home.data()) != nullptr, 22);
  CHECK_OR_EXIT(chown(home.c_str(), serverUid, serverUid) == 0, 23);
  setenv("HOME", home.c_str(), 1);
  if (serverUid != 0) CHECK_OR_EXIT(setgid(serverUid) == 0 && setuid(serverUid) == 0, 24);

  std::mutex mutex;
  std::vector<Packet> messages;
  int connected = 0, disconnected = 0;
  auto queue = AsioQueue::create("tavelo.net");
  auto server = StreamServer::create(0, queue, std::make_shared<platform::linux::TcpNetwork>(queue),
                                     std::make_shared<platform::linux::TcpPeerCredentials>());
  server->onConnected = [&] {
    std::lock_guard guard(mutex);
    ++connected;
  };
  server->onDisconnected = [&] {
    std::lock_guard guard(mutex);
    ++disconnected;
  };
  server->onMessage = [&](uint8_t type, std::span<const uint8_t> payload) {
    std::lock_guard guard(mutex);
    messages.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
  };
  CHECK_OR_EXIT(!server->start(), 25);
  uint16_t port = server->listeningPort();
  server->setStreamSize(2340, 1080);

  LoopbackClient phone(port);
  CHECK_OR_EXIT(phone.ok(), 26);
  auto waitUntil = [&](auto condition) {
    for (int i = 0; i < 1000; ++i) {
      {
        std::lock_guard guard(mutex);
        if (condition()) return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  };
  CHECK_OR_EXIT(waitUntil([&] { return connected == 1; }), 27);

  CHECK_OR_EXIT(::write(pipeFds[1], &port, sizeof port) == sizeof port, 28);
  int status = 0;
  CHECK_OR_EXIT(waitpid(attacker, &status, 0) == attacker, 29);
  CHECK_OR_EXIT(WIFEXITED(status) && WEXITSTATUS(status) == 0, 30);

  // The phone still streams: its message arrives, and a frame reaches it.
  CHECK_OR_EXIT(phone.send(packet(wire::kFrameAck, frameAckPayload(7))), 31);
  CHECK_OR_EXIT(waitUntil([&] { return !messages.empty(); }), 32);
  std::vector<uint8_t> sps = {0x67, 1}, pps = {0x68, 2};
  server->send(EncodedFrame{std::vector<uint8_t>(1000, 0x65), true, sps, pps, 99});
  auto received = splitPackets(phone.receiveAtLeast(5 + 16 + 2 + 2 + 5 + 9 + 1000));
  CHECK_OR_EXIT(received.size() == 2 && received[1].type == wire::kVideoFrame, 33);

  queue->sync([] {});
  {
    std::lock_guard guard(mutex);
    CHECK_OR_EXIT(connected == 1, 34);
    CHECK_OR_EXIT(disconnected == 0, 35);
    CHECK_OR_EXIT(messages.size() == 1 && messages[0].type == wire::kFrameAck, 36);
  }
  CHECK_OR_EXIT(server->hasClient(), 37);

  // Every throwaway was refused, and the log says so in a few lines.
  server.reset();
  queue->sync([] {});
  flushLog();
  std::ifstream in(logFilePath());
  int refusalLines = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find("koneksi ditolak") != std::string::npos) ++refusalLines;
    CHECK_OR_EXIT(line.find("HP v666") == std::string::npos, 38);
  }
  std::fprintf(stderr, "refusal lines: %d\n", refusalLines);
  CHECK_OR_EXIT(refusalLines >= 1, 39);
  CHECK_OR_EXIT(refusalLines <= 5, 40);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  _exit(0);
}

TEST(PeerAttack, ThrowawayConnectionsNeverTakeThePhonesPlace) {
  if (geteuid() != 0)
    TAVELO_SKIP_OUTSIDE_CI() << "needs root to run the server and the attacker as two users";
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* name;
    uid_t server;
    uid_t attacker;
  } cases[] = {
      {"Tavelo as root, the attacker uid 65534", 0, 65534},
      {"Tavelo as uid 65534, the attacker root", 65534, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    EXPECT_EXIT(serveThroughTheAttack(k.server, k.attacker), ::testing::ExitedWithCode(0), "");
  }
}

}  // namespace
}  // namespace tavelo::testing
