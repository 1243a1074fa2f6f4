// Send throughput of 100 KB access units through the real server: asio TCP on
// the "tavelo.net" queue over 127.0.0.1 to a client thread that reads as fast
// as it can. At most a few frames are in flight (the frame pump allows two),
// so the bound on queued bytes is never met.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/AsioQueue.h"
#include "link/StreamServer.h"
#include "platform/linux/TcpNetwork.h"
#include "platform/linux/TcpPeerCredentials.h"

namespace tavelo {
namespace {

void BM_LoopbackSend(benchmark::State& state) {
  const size_t frameBytes = static_cast<size_t>(state.range(0));
  const int64_t inFlight = state.range(1);
  auto queue = AsioQueue::create("tavelo.net");
  auto server = StreamServer::create(0, queue, std::make_shared<platform::linux::TcpNetwork>(queue),
                                     std::make_shared<platform::linux::TcpPeerCredentials>());
  std::atomic<int> connected{0};
  server->onConnected = [&] { connected = 1; };
  if (server->start()) {
    state.SkipWithError("no listener");
    return;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(server->listeningPort());
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    state.SkipWithError("connect failed");
    return;
  }
  while (!connected) std::this_thread::yield();

  std::atomic<int64_t> received{0};
  std::thread reader([&] {
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) return;
      received.fetch_add(n, std::memory_order_relaxed);
    }
  });

  EncodedFrame frame{std::vector<uint8_t>(frameBytes, 0x41), true, std::vector<uint8_t>(12, 0x67),
                     std::vector<uint8_t>(4, 0x68), 0};
  const int64_t configBytes = 5 + 16 + 12 + 4;
  const int64_t packetBytes = static_cast<int64_t>(frameBytes) + 5 + 9;
  int64_t sentBytes = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    frame.captureTS = static_cast<uint64_t>(++frames);
    server->send(frame);
    sentBytes += packetBytes + (frames == 1 ? configBytes : 0);
    while (sentBytes - received.load(std::memory_order_relaxed) > inFlight * packetBytes)
      std::this_thread::yield();
  }
  while (received.load() < sentBytes) std::this_thread::yield();
  state.SetBytesProcessed(sentBytes);
  state.SetItemsProcessed(frames);
  ::shutdown(fd, SHUT_RDWR);
  reader.join();
  ::close(fd);
  server.reset();
  queue->sync([] {});
}
BENCHMARK(BM_LoopbackSend)
    ->Args({100 * 1000, 1})
    ->Args({100 * 1000, 2})
    ->Args({100 * 1000, 8})
    ->UseRealTime();

}  // namespace
}  // namespace tavelo
