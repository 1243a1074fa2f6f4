// Throughput of the wire codec: building the computer's packets and cutting and
// parsing the phone's messages, plus the server's read loop on the in-memory
// network (what the loop itself costs per message, without sockets).
#include <benchmark/benchmark.h>

#include "base/SimScheduler.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/sim/MemoryNetwork.h"

namespace tavelo {
namespace {

void BM_Packet(benchmark::State& state) {
  std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x41);
  for (auto _ : state) {
    auto p = packet(wire::kVideoFrame, payload);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 5));
}
BENCHMARK(BM_Packet)->Arg(0)->Arg(100)->Arg(100 * 1000)->Arg(1000 * 1000);

// What the send path builds for one frame: the frame payload, then its packet.
void BM_FramePacket(benchmark::State& state) {
  EncodedFrame frame{
      std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x41), false, {}, {}, 123456789};
  for (auto _ : state) {
    auto p = packet(wire::kVideoFrame, videoFramePayload(frame));
    benchmark::DoNotOptimize(p.data());
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 14));
}
BENCHMARK(BM_FramePacket)->Arg(100 * 1000);

// What the send path builds now: the frame written into its packet once.
void BM_FramePacketOnce(benchmark::State& state) {
  EncodedFrame frame{
      std::vector<uint8_t>(static_cast<size_t>(state.range(0)), 0x41), false, {}, {}, 123456789};
  for (auto _ : state) {
    std::vector<uint8_t> p;
    appendVideoFramePacket(p, frame);
    benchmark::DoNotOptimize(p.data());
  }
  state.SetBytesProcessed(state.iterations() * (state.range(0) + 14));
}
BENCHMARK(BM_FramePacketOnce)->Arg(100 * 1000);

// A typical burst from the phone: moves with an occasional ack and scroll.
std::vector<uint8_t> phoneBurst(int messages) {
  std::vector<uint8_t> out;
  for (int i = 0; i < messages; ++i) {
    std::vector<uint8_t> p;
    if (i % 10 == 0) {
      p = packet(wire::kFrameAck, frameAckPayload(static_cast<uint64_t>(i)));
    } else if (i % 10 == 5) {
      p = packet(wire::kScroll, scrollPayload(0.01f, -0.02f));
    } else {
      p = packet(wire::kPointer, pointerPayload(wire::kPointerMove, 0, 0.5f, 0.25f));
    }
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

void BM_ParsePhoneMessages(benchmark::State& state) {
  auto stream = phoneBurst(1000);
  std::span<const uint8_t> bytes(stream);
  for (auto _ : state) {
    float sum = 0;
    for (size_t at = 0; at + wire::kHeaderSize <= bytes.size();) {
      uint8_t type = bytes[at];
      uint32_t length = readBE<uint32_t>(bytes, at + 1);
      auto payload = bytes.subspan(at + wire::kHeaderSize, length);
      if (type == wire::kPointer) {
        if (auto p = parsePointer(payload)) sum += p->nx;
      } else if (type == wire::kScroll) {
        if (auto s = parseScroll(payload)) sum += s->ndy;
      } else if (type == wire::kFrameAck) {
        if (auto a = parseFrameAck(payload)) sum += static_cast<float>(a->captureTS & 1);
      }
      at += wire::kHeaderSize + length;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * 1000);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ParsePhoneMessages);

void BM_ServerReadLoop(benchmark::State& state) {
  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  auto server = StreamServer::create(27183, queue, network, network->credentials());
  int64_t messages = 0;
  server->onMessage = [&](uint8_t, std::span<const uint8_t>) { ++messages; };
  if (server->start()) {
    state.SkipWithError("no listener");
    return;
  }
  auto phone = network->connect(27183);
  scheduler->runDue();
  auto stream = phoneBurst(1000);
  for (auto _ : state) {
    phone->peerSend(stream);
    scheduler->runDue();
  }
  if (messages != state.iterations() * 1000) state.SkipWithError("messages lost");
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_ServerReadLoop);

}  // namespace
}  // namespace tavelo

BENCHMARK_MAIN();
