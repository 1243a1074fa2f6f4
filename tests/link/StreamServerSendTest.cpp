// The stream server's send path on the in-memory network: configuration
// packet rules, one write per frame, dropped frames, write errors and the
// bound on queued bytes.
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "link/Wire.h"

namespace tavelo::testing {
namespace {

// Drives the server with hand-built frames over a fake connection and compares what the peer
// recorded with packets built from the same payload helpers. A frame passes through the server's
// queue, so a test has to run the loop after a send before it looks at the peer, the event list or
// the log. The outcomes checked are a write, a "dropped" event with its reason, or a log line.
// Whether a configuration packet precedes a frame depends on what the same connection was sent
// before, so the order of sends within a test matters.
const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x28, 0xAC};
const std::vector<uint8_t> kPps = {0x68, 0xEB, 0xE3, 0xCB};

// Both parameter sets are present by default; passing std::nullopt leaves one out. The last data
// byte is the timestamp cut to 8 bits, so frames with different small timestamps also differ in
// content.
EncodedFrame keyframe(uint64_t ts, std::optional<std::vector<uint8_t>> sps = kSps,
                      std::optional<std::vector<uint8_t>> pps = kPps) {
  return EncodedFrame{{0, 0, 0, 1, 0x65, static_cast<uint8_t>(ts)}, true, sps, pps, ts};
}
EncodedFrame delta(uint64_t ts) {
  return EncodedFrame{{0, 0, 0, 1, 0x41, static_cast<uint8_t>(ts)}, false, {}, {}, ts};
}

Packet configPacket(uint32_t w, uint32_t h, const std::vector<uint8_t>& sps,
                    const std::vector<uint8_t>& pps) {
  return {wire::kVideoConfig, videoConfigPayload(w, h, sps, pps)};
}
Packet framePacket(const EncodedFrame& f) { return {wire::kVideoFrame, videoFramePayload(f)}; }

class StreamServerSend : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    server->setStreamSize(2340, 1080);
  }
  // Sends one frame and returns the writes it caused.
  std::vector<std::vector<Packet>> sendFrame(platform::sim::MemoryConnection& c,
                                             const EncodedFrame& f) {
    // Earlier writes stay in the peer's record, so only those past this index belong to the frame.
    // The outer size of the result is the number of writes, the inner size the packets in each; a
    // dropped frame gives an empty result.
    size_t before = c.peerWrites().size();
    server->send(f);
    run();
    std::vector<std::vector<Packet>> out;
    for (size_t i = before; i < c.peerWrites().size(); ++i)
      out.push_back(splitPackets(c.peerWrites()[i]));
    return out;
  }
};

TEST_F(StreamServerSend, WithoutAConnectionEachFrameIsDropped) {
  server->send(keyframe(1));
  server->send(delta(2));
  run();
  EXPECT_EQ(events, (std::vector<std::string>{"dropped: no connection", "dropped: no connection"}));
}

TEST_F(StreamServerSend, FramesBeforeTheFirstConfigurationAreDropped) {
  auto c = connect();
  events.clear();
  struct Case {
    const char* name;
    EncodedFrame frame;
  } cases[] = {
      {"delta", delta(1)},
      {"delta carrying parameter sets", EncodedFrame{{1}, false, kSps, kPps, 2}},
      {"keyframe without SPS", keyframe(3, std::nullopt, kPps)},
      {"keyframe without PPS", keyframe(4, kSps, std::nullopt)},
      {"keyframe without either", keyframe(5, std::nullopt, std::nullopt)},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    events.clear();
    EXPECT_TRUE(sendFrame(*c, k.frame).empty());
    EXPECT_EQ(events, (std::vector<std::string>{"dropped: no configuration"}));
  }
  EXPECT_TRUE(c->peerReceived().empty());
}

TEST_F(StreamServerSend, ConfigurationRules) {
  auto c = connect();
  auto otherSps = kSps;
  // Flipping the lowest bit turns 0xAC into 0xAD and keeps the length, so only a comparison of
  // contents can notice the change.
  otherSps.back() ^= 1;
  auto otherPps = kPps;
  otherPps.back() ^= 1;
  struct Step {
    const char* name;
    EncodedFrame frame;
    // The steps share one connection, so each expectation rests on the sets last sent. Had the
    // keyframe missing its PPS replaced the remembered SPS, the "other SPS" step would look
    // unchanged and get no configuration. "Back to the first" needs one again because the
    // comparison is with the latest sets, not with any sent earlier.
    bool config;  // the write starts with a configuration packet
  } steps[] = {
      {"first keyframe", keyframe(10), true},
      {"delta", delta(11), false},
      {"same parameter sets", keyframe(12), false},
      {"delta carrying other sets", EncodedFrame{{1, 2}, false, otherSps, otherPps, 13}, false},
      {"keyframe missing PPS", keyframe(14, otherSps, std::nullopt), false},
      {"other SPS", keyframe(15, otherSps, kPps), true},
      {"other PPS", keyframe(16, otherSps, otherPps), true},
      {"back to the first", keyframe(17), true},
      {"empty access unit", EncodedFrame{{}, false, {}, {}, 18}, false},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    events.clear();
    auto writes = sendFrame(*c, s.frame);
    ASSERT_EQ(writes.size(), 1u) << "one write per frame";
    std::vector<Packet> expected;
    if (s.config) expected.push_back(configPacket(2340, 1080, *s.frame.sps, *s.frame.pps));
    expected.push_back(framePacket(s.frame));
    EXPECT_EQ(writes[0], expected);
    EXPECT_TRUE(events.empty());
  }
  // The last step's frame has no data, so these 9 bytes are what the payload holds besides the
  // access unit.
  EXPECT_EQ(splitPackets(c->peerReceived()).back().payload.size(), 9u);
}

TEST_F(StreamServerSend, EveryConnectionGetsItsOwnConfiguration) {
  auto first = connect();
  ASSERT_EQ(sendFrame(*first, keyframe(1)).size(), 1u);
  // The first connection still holds the link, so the second has to send a phone message to take
  // it over; merely connecting would leave it waiting.
  auto second = connectAndSpeak();
  events.clear();
  // Not a keyframe: the new connection has no configuration yet.
  EXPECT_TRUE(sendFrame(*second, delta(2)).empty());
  EXPECT_EQ(events, (std::vector<std::string>{"dropped: no configuration"}));
  auto writes = sendFrame(*second, keyframe(3));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0],
            (std::vector<Packet>{configPacket(2340, 1080, kSps, kPps), framePacket(keyframe(3))}));
  EXPECT_EQ(first->peerWrites().size(), 1u) << "nothing more for the replaced one";
  // Reconnecting after a drop starts over the same way.
  second->peerClose();
  run();
  // The link is free after the peer's close has been run, so connecting is enough here.
  auto third = connect();
  writes = sendFrame(*third, keyframe(4));
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].front().type, wire::kVideoConfig);
}

TEST_F(StreamServerSend, ConfigurationCarriesTheCurrentStreamSize) {
  auto c = connect();
  sendFrame(*c, keyframe(1));
  server->setStreamSize(1920, 886);
  queue->sync([&] {
    EXPECT_EQ(server->width(), 1920);
    EXPECT_EQ(server->height(), 886);
  });
  // The size alone causes nothing; the new encoder's SPS does.
  auto writes = sendFrame(*c, keyframe(2));
  ASSERT_EQ(writes.size(), 1u);
  // One packet means the frame alone, although it is a keyframe and the size has changed.
  EXPECT_EQ(writes[0].size(), 1u);
  auto newSps = kSps;
  newSps.push_back(0x42);
  writes = sendFrame(*c, keyframe(3, newSps, kPps));
  ASSERT_EQ(writes.size(), 1u);
  auto config = parseVideoConfig(writes[0].front().payload);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->width, 1920u);
  EXPECT_EQ(config->height, 886u);
  EXPECT_EQ(config->sps, newSps);
}

TEST_F(StreamServerSend, SendCopiesTheFrame) {
  auto c = connect();
  EncodedFrame f = keyframe(7);
  server->send(f);
  // The frame is altered after the send but before the loop runs. If the server still referred to
  // the caller's object, the packet could carry 100 bytes of 0xEE and timestamp 99.
  f.data.assign(100, 0xEE);
  f.captureTS = 99;
  run();
  auto packets = splitPackets(c->peerReceived());
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[1], framePacket(keyframe(7)));
}

TEST_F(StreamServerSend, AWriteErrorIsOnlyLogged) {
  auto c = connect();
  sendFrame(*c, keyframe(1));
  c->peerFailNextWrite("Broken pipe");
  events.clear();
  server->send(delta(2));
  run();
  EXPECT_EQ(log.count("Tavelo: kirim gagal Broken pipe"), 1);
  EXPECT_TRUE(events.empty());
  EXPECT_FALSE(c->isCancelled());
  EXPECT_TRUE(server->hasClient());
  // The next frame goes out as usual.
  EXPECT_EQ(sendFrame(*c, delta(3)).size(), 1u);
}

TEST_F(StreamServerSend, AFailingConnectionLogsItsSendFailureOnce) {
  // A peer that resets with a backlog fails every queued write: one line for
  // the connection, not one per frame.
  auto c = connect();
  sendFrame(*c, keyframe(1));
  // Timestamps 2 to 39 make 38 failing writes, and the failure is armed anew before each because
  // it covers a single write.
  for (uint64_t ts = 2; ts < 40; ++ts) {
    c->peerFailNextWrite("Connection reset by peer");
    server->send(delta(ts));
    run();
  }
  EXPECT_EQ(log.count("Tavelo: kirim gagal Connection reset by peer"), 1);
  // The next connection's first failure is logged again.
  auto next = connectAndSpeak();
  // The new connection needs its configuration first; otherwise the delta below would be dropped
  // and never reach the failing write.
  sendFrame(*next, keyframe(50));
  next->peerFailNextWrite("Broken pipe");
  server->send(delta(51));
  run();
  EXPECT_EQ(log.count("Tavelo: kirim gagal Broken pipe"), 1);
}

TEST_F(StreamServerSend, WritesDoNotWaitForEarlierOnes) {
  auto c = connect();
  c->peerSetReading(false);
  server->send(keyframe(1));
  server->send(delta(2));
  server->send(delta(3));
  run();
  EXPECT_TRUE(c->peerWrites().empty());
  c->peerSetReading(true);
  run();
  auto packets = splitPackets(c->peerReceived());
  // One configuration and three frames; the last packet having timestamp 3 shows that the
  // held-back writes kept their order.
  ASSERT_EQ(packets.size(), 4u);
  EXPECT_EQ(parseVideoFrame(packets[3].payload)->captureTS, 3u);
  EXPECT_TRUE(log.messages().size() == 1u) << "only \"HP tersambung\"";
}

TEST_F(StreamServerSend, APeerThatStopsReadingIsClosedAtTheBound) {
  auto c = connect();
  c->peerSetReading(false);
  EncodedFrame big = keyframe(1);
  big.data.assign(1 << 20, 0x11);  // 1 MiB access units
  size_t maxPending = 0;
  int sent = 0;
  // The limit of 100 ends the loop if the server never closes the connection, so the test fails at
  // the assertion below instead of hanging.
  while (!c->isCancelled() && sent < 100) {
    // Counting before the send includes the frame that triggers the close.
    big.captureTS = static_cast<uint64_t>(++sent);
    server->send(big);
    run();
    // The maximum is kept across rounds, so the highest backlog seen survives even if the count
    // falls once the connection is closed.
    queue->sync([&] { maxPending = std::max(maxPending, c->pendingWriteBytes()); });
  }
  ASSERT_TRUE(c->isCancelled());
  EXPECT_LE(maxPending, StreamServer::kMaxPendingWriteBytes);
  // Each write is slightly over 1 MiB, so 15 of them leave a little more than 15 MiB pending,
  // above this floor of 14 MiB. The floor shows that the connection was not closed far too early.
  EXPECT_GE(maxPending, StreamServer::kMaxPendingWriteBytes - (2u << 20));
  EXPECT_EQ(sent, 16) << "15 frames fit under 16 MiB, the 16th is one too many";
  EXPECT_TRUE(log.contains("Tavelo: HP tidak membaca, koneksi ditutup"));
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 1);
  EXPECT_EQ(count("dropped: backlog"), 1);
  EXPECT_EQ(count("disconnected"), 1);
  EXPECT_EQ(log.count("Tavelo: kirim gagal Operation canceled"), 0)
      << "discarded writes are not send failures";
  // The phone reconnects and gets a configuration with its keyframe.
  auto again = connect();
  // Shrinking the data keeps the keyframe flag and both parameter sets, so this frame can still
  // start the new connection.
  big.data.resize(10);
  server->send(big);
  run();
  auto packets = splitPackets(again->peerReceived());
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].type, wire::kVideoConfig);
}

// The server's state belongs to its queue: in test builds a read from
// anywhere else stops the program and names the method and the queue.
using StreamServerDeathTest = ServerFixture;

// EXPECT_DEATH runs its statement in a child process, so the abort doesn't end the test. This
// suite uses the plain fixture, which sets no stream size, hence the width of 0 read on the queue.
TEST_F(StreamServerDeathTest, ReadingItsStateOffItsQueueAborts) {
  EXPECT_DEATH((void)server->width(), "width must run on queue \"tavelo.net\"");
  queue->sync([&] { EXPECT_EQ(server->width(), 0); });
}

}  // namespace
}  // namespace tavelo::testing
