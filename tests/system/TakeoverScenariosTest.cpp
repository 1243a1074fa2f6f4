// A second phone (or page) taking the link from the first, on the whole
// controller in simulated time: the monitor is rebuilt only for a phone
// that stays, and every newly taken connection gets a picture at once.

#include <gtest/gtest.h>

#include "World.h"

namespace tavelo::testing {
namespace {

using platform::sim::MemoryConnection;

const char* kShapeLine = "Tavelo: bentuk layar berubah, monitor dibuat ulang";

// A second phone that connects while the first holds the link.
struct Newcomer {
  std::shared_ptr<MemoryConnection> c;
  World& w;
  Newcomer(World& world) : c(world.sim.network->connect(AppController::port)), w(world) {
    w.run(0);
  }
  ~Newcomer() { c->breakCycles(); }
  void send(uint8_t type, const std::vector<uint8_t>& payload) {
    c->peerSend(packet(type, payload));
    w.run(0);
  }
  void hello(uint32_t width, uint32_t height) {
    send(wire::kHello, helloPayload(3, width, height));
  }
  std::vector<Packet> received() const { return splitPackets(c->peerReceived()); }
};

// Streaming on a still screen: one picture sent and acknowledged, nothing new since.
void stillScreen(World& w, uint32_t width = 2400, uint32_t height = 1080) {
  w.streaming(width, height);
  uint64_t stamp = w.frame();
  w.ack(stamp);
  w.offGrid();
}

TEST(Takeover, ATakeoverTakenBackWithinTheHoldRebuildsNothing) {
  World w;
  w.launch();
  stillScreen(w);
  ASSERT_EQ(w.monitorsMade(), 1);
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Another phone of another shape takes the link, and the first takes it back.
    Newcomer other(w);
    other.hello(1600, 1600);
    EXPECT_TRUE(w.phone->isCancelled());
    w.run(1.0);
    auto back = w.sim.network->connect(AppController::port);
    w.phone->breakCycles();
    w.phone = back;
    w.run(0);
    w.hello(2400, 1080);
    EXPECT_TRUE(other.c->isCancelled());
    w.run(AppController::shapeHoldSeconds);
  }
  EXPECT_EQ(w.log.count(kShapeLine), 0);
  EXPECT_EQ(w.monitorsMade(), 1);
  EXPECT_FALSE(w.app->hasShapeHold());
}

TEST(Takeover, APhoneOfAnotherShapeThatStaysGetsItsMonitorOnceTheHoldIsOver) {
  World w;
  w.launch();
  stillScreen(w);
  Newcomer other(w);
  other.hello(1600, 1600);
  w.run(AppController::shapeHoldSeconds - 0.01);
  EXPECT_EQ(w.monitorsMade(), 1);
  EXPECT_EQ(w.log.count(kShapeLine), 0);
  w.run(0.01);
  EXPECT_EQ(w.log.count(kShapeLine), 1);
  EXPECT_EQ(w.monitorsMade(), 2);
  EXPECT_DOUBLE_EQ(w.app->screen().aspect(), 1.0);
  // One that leaves within the hold leaves the monitor alone.
  Newcomer third(w);
  third.hello(2400, 1080);
  third.c->peerClose();
  w.run(AppController::shapeHoldSeconds);
  EXPECT_EQ(w.monitorsMade(), 2);
}

TEST(Takeover, EveryNewlyTakenConnectionGetsAPictureWithinATenthOfASecond) {
  struct Case {
    const char* name;
    // Brings the new connection in; returns it.
    std::function<std::shared_ptr<MemoryConnection>(World&)> arrive;
  } cases[] = {
      {"after a drop, without a hello",
       [](World& w) {
         w.disconnect();
         w.run(2.0);
         auto c = w.sim.network->connect(AppController::port);
         w.run(0);
         return c;
       }},
      {"taking the link with an acknowledgement, no hello",
       [](World& w) {
         auto c = w.sim.network->connect(AppController::port);
         w.run(0);
         c->peerSend(packet(wire::kFrameAck, frameAckPayload(1)));
         w.run(0);
         return c;
       }},
      {"taking the link with a hello of the same shape",
       [](World& w) {
         auto c = w.sim.network->connect(AppController::port);
         w.run(0);
         c->peerSend(packet(wire::kHello, helloPayload(3, 2400, 1080)));
         w.run(0);
         return c;
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    World w;
    w.launch();
    stillScreen(w);
    // The first phone stops acknowledging: both places in flight are taken.
    w.frame();
    w.frame();
    w.offGrid();
    auto c = k.arrive(w);
    w.run(0.1);
    auto got = splitPackets(c->peerReceived());
    ASSERT_GE(got.size(), 2u) << "nothing within 100 ms of the connection";
    EXPECT_EQ(got[0].type, wire::kVideoConfig);
    EXPECT_EQ(got[1].type, wire::kVideoFrame);
    EXPECT_TRUE(parseVideoFrame(got[1].payload)->keyframe);
    c->breakCycles();
  }
}

}  // namespace
}  // namespace tavelo::testing
