// The stand-in against the shared golden vectors: every message it sends is
// byte for byte the golden packet, and every computer packet of the file is read
// the way the file says.
#include <gtest/gtest.h>

#include <functional>
#include <mutex>

#include "FakeHost.h"
#include "link/Wire.h"
#include "phone/lib/PhoneClient.h"
#include "phone/lib/TouchScript.h"
#include "support/GoldenVectors.h"

namespace tavelo::phone {
namespace {

using testing::FakeHost;
using testing::GoldenVector;
using testing::wireGoldenVector;
using testing::wireGoldenVectors;

struct Connected {
  FakeHost mac;
  std::unique_ptr<PhoneClient> client;

  explicit Connected(PhoneOptions options = {},
                     const std::function<void(PhoneClient&)>& setUp = {}) {
    options.port = mac.port();
    client = std::make_unique<PhoneClient>(options);
    if (setUp) setUp(*client);
    std::string error = client->connect();
    EXPECT_EQ(error, "");
    EXPECT_TRUE(mac.accept());
  }
};

PhoneOptions quiet() {
  PhoneOptions o;
  o.sendHello = false;
  return o;
}

TEST(PhoneWireTest, HelloIsTheGoldenBytes) {
  for (const char* name : {"hello", "hello_with_extra_bytes"}) {
    SCOPED_TRACE(name);
    const GoldenVector& v = wireGoldenVector(name);
    if (v.payload().size() != wire::kHelloMinSize) {
      // The stand-in's hello is always the 12-byte form; longer ones are the
      // computer's concern. Its fields must still come out in the same places.
      PhoneOptions o;
      o.version = static_cast<uint32_t>(v.number("version"));
      o.width = static_cast<uint32_t>(v.number("width"));
      o.height = static_cast<uint32_t>(v.number("height"));
      Connected c(o);
      auto sent = c.mac.readExactly(17);
      std::vector<uint8_t> expected(v.bytes.begin(), v.bytes.begin() + 17);
      expected[4] = 12;  // length field of the 12-byte form
      EXPECT_EQ(sent, expected);
      continue;
    }
    PhoneOptions o;
    o.version = static_cast<uint32_t>(v.number("version"));
    o.width = static_cast<uint32_t>(v.number("width"));
    o.height = static_cast<uint32_t>(v.number("height"));
    Connected c(o);
    EXPECT_EQ(c.mac.readExactly(v.bytes.size()), v.bytes);
  }
}

TEST(PhoneWireTest, TouchAndKeyframeMessagesAreTheGoldenBytes) {
  Connected c(quiet());
  struct Case {
    const char* vector;
    std::function<bool(PhoneClient&, const GoldenVector&)> send;
  };
  const Case cases[] = {
      {"keyframe_request",
       [](PhoneClient& p, const GoldenVector&) { return p.sendKeyframeRequest(); }},
      {"pointer_press_primary_centre",
       [](PhoneClient& p, const GoldenVector& v) {
         return p.sendPointer(static_cast<uint8_t>(v.number("op")),
                              static_cast<uint8_t>(v.number("button")), v.real("nx"), v.real("ny"));
       }},
      {"pointer_release_secondary",
       [](PhoneClient& p, const GoldenVector& v) {
         return p.sendPointer(static_cast<uint8_t>(v.number("op")),
                              static_cast<uint8_t>(v.number("button")), v.real("nx"), v.real("ny"));
       }},
      {"scroll", [](PhoneClient& p,
                    const GoldenVector& v) { return p.sendScroll(v.real("ndx"), v.real("ndy")); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.vector);
    const GoldenVector& v = wireGoldenVector(k.vector);
    ASSERT_TRUE(k.send(*c.client, v));
    EXPECT_EQ(c.mac.readExactly(v.bytes.size()), v.bytes);
  }
}

TEST(PhoneWireTest, ScriptedGesturesUseTheGoldenLayouts) {
  // A tap at the centre starts with exactly the golden press.
  auto tap = messagesFor({Gesture{Gesture::Kind::tap, 0.5f, 0.5f}});
  ASSERT_FALSE(tap.empty());
  EXPECT_EQ(packet(tap[0].type, tap[0].payload),
            wireGoldenVector("pointer_press_primary_centre").bytes);
  // A long press at the top-right corner ends with the golden secondary release.
  auto lp = messagesFor({Gesture{Gesture::Kind::longPress, 1.0f, 0.0f}});
  ASSERT_FALSE(lp.empty());
  EXPECT_EQ(packet(lp.back().type, lp.back().payload),
            wireGoldenVector("pointer_release_secondary").bytes);
}

TEST(PhoneWireTest, ReadsEveryComputerPacketOfTheFileAndAcknowledgesFrames) {
  // The golden frames carry no real H.264, so each fails to decode: the
  // client must still acknowledge each one with its own timestamp.
  Connected c(quiet());
  int configs = 0, frames = 0;
  std::optional<VideoConfig> lastConfig;
  std::vector<uint64_t> timestamps;
  for (const auto& v : wireGoldenVectors()) {
    if (!v.has("dir") || v.text("dir") != "mac-to-phone") continue;
    SCOPED_TRACE(v.name);
    ASSERT_TRUE(c.mac.write(v.bytes));
    if (v.number("type") == wire::kVideoConfig) {
      ++configs;
      ASSERT_TRUE(c.client->waitFor([&](const PhoneStatus& s) { return s.configs == configs; }, 5));
      auto s = c.client->status();
      ASSERT_TRUE(s.config);
      EXPECT_EQ(s.config->width, v.number("width"));
      EXPECT_EQ(s.config->height, v.number("height"));
      EXPECT_EQ(s.config->sps, v.hex("sps"));
      EXPECT_EQ(s.config->pps, v.hex("pps"));
    } else {
      ++frames;
      timestamps.push_back(v.number("captureTS"));
      ASSERT_TRUE(
          c.client->waitFor([&](const PhoneStatus& s) { return s.acknowledgements == frames; }, 5));
      auto s = c.client->status();
      EXPECT_EQ(s.lastCaptureTS, v.number("captureTS"));
      EXPECT_EQ(s.lastKeyframeTS == v.number("captureTS"), v.number("keyframe") == 1);
    }
  }
  ASSERT_GT(configs, 0);
  ASSERT_GT(frames, 0);
  // Acknowledgements interleave with keyframe requests; pick them out in order.
  std::vector<uint64_t> acked;
  while (acked.size() < timestamps.size()) {
    auto p = c.mac.readPacket();
    ASSERT_TRUE(p) << "missing acknowledgements";
    if (p->type != wire::kFrameAck) continue;
    auto ack = parseFrameAck(p->payload);
    ASSERT_TRUE(ack);
    EXPECT_EQ(packet(wire::kFrameAck, p->payload).size(),
              wireGoldenVector("frame_ack").bytes.size());
    acked.push_back(ack->captureTS);
  }
  EXPECT_EQ(acked, timestamps);
  // The golden acknowledgement is what the client sends for its timestamp.
  const auto& golden = wireGoldenVector("frame_ack");
  EXPECT_EQ(packet(wire::kFrameAck, frameAckPayload(golden.number("captureTS"))), golden.bytes);
}

TEST(PhoneWireTest, ShortOrUnknownComputerPacketsAreReportedAndSkipped) {
  std::vector<std::string> problems;
  std::mutex m;
  Connected c(quiet(), [&](PhoneClient& client) {
    client.onProblem = [&](const std::string& line) {
      std::lock_guard g(m);
      problems.push_back(line);
    };
  });
  const std::vector<uint8_t> shortConfig = {0, 0, 2, 0x80, 0, 0, 1, 0xE0, 0, 0, 0, 9};
  ASSERT_TRUE(c.mac.writePacket(wire::kVideoConfig, shortConfig));
  ASSERT_TRUE(c.mac.writePacket(wire::kVideoFrame, std::vector<uint8_t>(8, 0)));
  ASSERT_TRUE(c.mac.writePacket(99, std::vector<uint8_t>{1, 2}));
  // Then a good configuration still gets through: the stream stays in step.
  const auto& good = wireGoldenVector("video_config_empty_sets");
  ASSERT_TRUE(c.mac.write(good.bytes));
  ASSERT_TRUE(c.client->waitFor([](const PhoneStatus& s) { return s.configs == 1; }, 5));
  auto s = c.client->status();
  EXPECT_EQ(s.framePackets, 0);
  EXPECT_EQ(s.otherPackets, 1);
  EXPECT_FALSE(s.closed);
  std::lock_guard g(m);
  ASSERT_EQ(problems.size(), 3u);
  EXPECT_NE(problems[0].find("too short"), std::string::npos);
  EXPECT_NE(problems[1].find("too short"), std::string::npos);
  EXPECT_NE(problems[2].find("unexpected type 99"), std::string::npos);
}

}  // namespace
}  // namespace tavelo::phone
