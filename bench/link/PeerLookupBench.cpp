// The cost of finding a connection's peer socket through the kernel's socket
// diagnostics, with many other loopback connections open: the lookup is by
// the exact ends, so it should not grow with their number (reading the
// /proc/net/tcp table did, by a few milliseconds per thousand sockets).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/linux/TcpPeerCredentials.h"

namespace tavelo {
namespace {

using platform::Endpoint;

uint16_t localPort(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

int connectTo(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  return fd;
}

void BM_PeerLookup(benchmark::State& state) {
  const int others = static_cast<int>(state.range(0));
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  if (files.rlim_cur < static_cast<rlim_t>(2 * others + 64)) {
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 2 * others + 64);
    setrlimit(RLIMIT_NOFILE, &files);
  }
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener, 4096);
  const uint16_t port = localPort(listener);
  std::vector<int> fds;
  for (int i = 0; i < others; ++i) {
    fds.push_back(connectTo(port));
    fds.push_back(::accept(listener, nullptr, nullptr));
  }
  int phone = connectTo(port);
  int ours = ::accept(listener, nullptr, nullptr);
  const Endpoint peer{platform::kLoopbackAddress, localPort(phone)};
  const Endpoint local{platform::kLoopbackAddress, port};
  for (auto _ : state) {
    auto found = platform::linux::querySocket(peer, local);
    if (!found || !found->established) state.SkipWithError("the peer was not found");
    benchmark::DoNotOptimize(found);
  }
  state.counters["sockets"] = 2 * others + 3;
  for (int fd : fds) ::close(fd);
  ::close(phone);
  ::close(ours);
  ::close(listener);
}
BENCHMARK(BM_PeerLookup)->Arg(0)->Arg(1000)->Arg(4000);

}  // namespace
}  // namespace tavelo
