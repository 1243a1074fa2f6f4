// Feeds arbitrary bytes, in arbitrary chunks, through the stream server's
// read loop over the in-memory network and through a PacketReader fed the
// same chunks (as the phone stand-in feeds it), and checks both against a
// plain reference cut of the whole stream written here on purpose apart from
// PacketReader, which the server uses: the same messages in the same order,
// and the connection closed exactly when the stream is broken.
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

struct ReferenceCut {
  std::vector<tavelo::Packet> packets;
  bool overLong = false;  // stopped at a header past the phone's limit
};

// Whole packets from the start up to the first header past the limit.
ReferenceCut referenceCut(std::span<const uint8_t> s) {
  ReferenceCut cut;
  for (size_t at = 0; s.size() - at >= 5;) {
    uint64_t length = (uint64_t{s[at + 1]} << 24) | (uint64_t{s[at + 2]} << 16) |
                      (uint64_t{s[at + 3]} << 8) | s[at + 4];
    if (length >= tavelo::wire::kPhonePayloadLimit) {
      cut.overLong = true;
      break;
    }
    if (s.size() - at - 5 < length) break;
    auto payload = s.subspan(at + 5, length);
    cut.packets.push_back({s[at], std::vector<uint8_t>(payload.begin(), payload.end())});
    at += 5 + length;
  }
  return cut;
}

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

  PacketReader reader(wire::kMaxPhonePayload);
  std::vector<Packet> cutByReader;
  size_t at = 0;
  for (size_t i = 0; at < stream.size(); ++i) {
    size_t n = 1 + (chunkSeed * (i + 1) + i * i) % 64;
    n = std::min(n, stream.size() - at);
    phone->peerSend(stream.subspan(at, n));
    reader.feed(stream.subspan(at, n));
    while (auto p = reader.next()) cutByReader.push_back(std::move(*p));
    at += n;
    scheduler->runDue();
  }
  if (closeAtEnd) phone->peerClose();
  scheduler->runDue();

  const ReferenceCut expected = referenceCut(stream);
  if (got != expected.packets || cutByReader != expected.packets) __builtin_trap();
  if (reader.failed() != expected.overLong) __builtin_trap();
  bool broken = expected.overLong || closeAtEnd;
  if (phone->isCancelled() != broken || disconnected != broken) __builtin_trap();
  if (server->hasClient() == broken) __builtin_trap();

  server.reset();
  network.reset();
  static int runs = 0;
  if (++runs % 1000 == 0) flushLog();  // keeps the log queue's backlog bounded
  return 0;
}
