// Feeds arbitrary bytes, in arbitrary chunks, through the stream server's
// read loop over the in-memory network, and checks what comes out against a
// plain reference cut of the same stream: the same messages in the same
// order, and the connection closed exactly when the stream is broken.
//
// Input: byte 0 chooses the chunk sizes, byte 1 whether the phone closes its
// side at the end; the rest is the phone's byte stream.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "base/Log.h"
#include "base/SimScheduler.h"
#include "link/PacketReader.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/sim/MemoryNetwork.h"

namespace {

std::string& homeDir() {
  static std::string dir;
  return dir;
}

void removeHome() {
  // A line still on its way to the log file would make the folder again.
  tavelo::flushLog();
  std::error_code ec;
  if (!homeDir().empty()) std::filesystem::remove_all(homeDir(), ec);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The server logs every connection; keep those lines out of the real home.
  std::string dir = (std::filesystem::temp_directory_path() / "tavelo-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) != nullptr) {
    setenv("HOME", dir.c_str(), 1);
    homeDir() = dir;
    atexit(removeHome);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace tavelo;
  if (size < 2) return 0;
  const uint8_t chunkSeed = data[0];
  const bool closeAtEnd = data[1] & 1;
  std::span<const uint8_t> stream(data + 2, size - 2);

  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  auto server = StreamServer::create(27183, queue, network, network->credentials());
  std::vector<Packet> got;
  bool disconnected = false;
  server->onMessage = [&](uint8_t type, std::span<const uint8_t> payload) {
    if (disconnected) __builtin_trap();  // a message after the drop
    got.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
  };
  server->onDisconnected = [&] { disconnected = true; };
  if (server->start()) __builtin_trap();
  auto phone = network->connect(27183);
  scheduler->runDue();

  size_t at = 0;
  for (size_t i = 0; at < stream.size(); ++i) {
    size_t n = 1 + (chunkSeed * (i + 1) + i * i) % 64;
    n = std::min(n, stream.size() - at);
    phone->peerSend(stream.subspan(at, n));
    at += n;
    scheduler->runDue();
  }
  if (closeAtEnd) phone->peerClose();
  scheduler->runDue();

  // The reference: whole packets up to the first over-long header.
  PacketReader reader(wire::kMaxPhonePayload);
  reader.feed(stream);
  std::vector<Packet> expected;
  while (auto p = reader.next()) expected.push_back(std::move(*p));
  if (got != expected) __builtin_trap();
  bool broken = reader.failed() || closeAtEnd;
  if (phone->isCancelled() != broken || disconnected != broken) __builtin_trap();
  if (server->hasClient() == broken) __builtin_trap();

  server.reset();
  network.reset();
  static int runs = 0;
  if (++runs % 1000 == 0) flushLog();  // keeps the log queue's backlog bounded
  return 0;
}
