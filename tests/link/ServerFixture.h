#pragma once
// A StreamServer on the in-memory network in simulated time, with every
// callback recorded. The test plays the phone through the MemoryConnection
// that connect() returns and runs the queue with run().

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "link/PacketReader.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/sim/MemoryNetwork.h"
#include "support/LogCapture.h"

namespace tavelo::testing {

class ServerFixture : public ::testing::Test {
 protected:
  static constexpr uint16_t kPort = 27183;

  void SetUp() override {
    if (!peers) peers = network->credentials();
    server = StreamServer::create(kPort, queue, network, peers);
    server->onConnected = [this] { record("connected"); };
    server->onDisconnected = [this] { record("disconnected"); };
    server->onFrameDropped = [this](FrameDrop reason) {
      static const char* const kReasons[] = {"dropped: no connection", "dropped: no configuration",
                                             "dropped: backlog"};
      record(kReasons[static_cast<int>(reason)]);
    };
    server->onMessage = [this](uint8_t type, std::span<const uint8_t> payload) {
      EXPECT_TRUE(queue->isCurrent());
      messages.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
      record("message");
    };
    ASSERT_FALSE(server->start());
  }

  void record(const std::string& event) { events.push_back(event); }
  int count(const std::string& event) const {
    return static_cast<int>(std::count(events.begin(), events.end(), event));
  }

  void run() { scheduler->runDue(); }

  // A phone of our own user connects and becomes ready.
  std::shared_ptr<platform::sim::MemoryConnection> connect(
      platform::sim::MemoryNetwork::ConnectOptions options = {}) {
    auto c = network->connect(kPort, options);
    EXPECT_TRUE(c);
    run();
    return c;
  }

  // A newcomer that takes the link from the current phone by saying what a
  // phone says (a keyframe request, recorded as a message).
  std::shared_ptr<platform::sim::MemoryConnection> connectAndSpeak() {
    auto c = connect();
    c->peerSend(packet(wire::kKeyframeRequest, {}));
    run();
    return c;
  }

  // Sends `bytes` in chunks of the pattern's sizes (repeated), letting the
  // server run after each chunk.
  void sendInChunks(platform::sim::MemoryConnection& c, std::span<const uint8_t> bytes,
                    const std::vector<size_t>& pattern) {
    size_t at = 0;
    for (size_t i = 0; at < bytes.size(); ++i) {
      size_t n = std::min(pattern[i % pattern.size()], bytes.size() - at);
      c.peerSend(bytes.subspan(at, n));
      at += n;
      run();
    }
  }

  std::shared_ptr<SimScheduler> scheduler = SimScheduler::create();
  std::shared_ptr<SimQueue> queue = scheduler->makeQueue("tavelo.net");
  std::shared_ptr<platform::sim::MemoryNetwork> network =
      platform::sim::MemoryNetwork::create(queue);
  // The owner lookups the server asks; a fixture of its own may set them
  // before SetUp (the network's own by default).
  std::shared_ptr<platform::PeerCredentials> peers;
  std::shared_ptr<StreamServer> server;
  LogCapture log;
  std::vector<Packet> messages;
  std::vector<std::string> events;
};

}  // namespace tavelo::testing
