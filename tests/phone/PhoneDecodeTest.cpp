// The stand-in on real H.264 from libx264, over a real loopback connection:
// it decodes what a computer sends, acknowledges every frame, asks for a keyframe
// when a frame cannot be decoded, and names a refused, a closed and an
// undecodable connection clearly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "FakeHost.h"
#include "TestStream.h"
#include "link/Wire.h"
#include "phone/lib/PhoneClient.h"

namespace tavelo::phone {
namespace {

using testing::encodeColours;
using testing::FakeHost;

// Both sizes are multiples of 16, H.264's macroblock size, so the picture needs no cropping.
constexpr int kW = 320;
constexpr int kH = 144;

// The ASSERT macros need a function that returns void, and a failure leaves only this helper, not
// the test that called it. Pass withConfig only for a frame that carries its parameter sets, since
// both are dereferenced.
void sendFrame(FakeHost& mac, const EncodedFrame& f, bool withConfig) {
  if (withConfig) {
    ASSERT_TRUE(mac.writePacket(wire::kVideoConfig, videoConfigPayload(kW, kH, *f.sps, *f.pps)));
  }
  ASSERT_TRUE(mac.writePacket(wire::kVideoFrame, videoFramePayload(f)));
}

// Splits 0xRRGGBB: 0x3366cc gives 51, 102, 204.
Rgb rgbOf(uint32_t c) {
  return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
}

// The order of the members matters. The client is built from the port of mac, so mac comes first,
// and on destruction the client goes before the host it talks to.
struct Session {
  FakeHost mac;
  PhoneClient client;
  explicit Session(PhoneOptions o = {}) : client(withPort(o, mac.port())) {}
  static PhoneOptions withPort(PhoneOptions o, uint16_t port) {
    o.port = port;
    // Without a hello, the first packet the host reads is already an answer to what the test sent.
    o.sendHello = false;
    return o;
  }
  void start() {
    // Connecting before accepting works on one thread, because the kernel completes the connection
    // in the listener's backlog.
    ASSERT_EQ(client.connect(), "");
    ASSERT_TRUE(mac.accept());
  }
};

TEST(PhoneDecodeTest, DecodesColoursAndAcknowledgesEachFrame) {
  const std::vector<uint32_t> colours = {0xff0000, 0x00ff00, 0x0000ff, 0xffffff, 0x202020};
  auto stream = encodeColours(kW, kH, colours);
  ASSERT_EQ(stream.error, "");
  Session s;
  s.start();
  for (size_t i = 0; i < colours.size(); ++i) {
    SCOPED_TRACE(i);
    sendFrame(s.mac, stream.frames[i], i == 0);
    // Waits until the count has reached this frame, so that the picture fetched next cannot be the
    // previous colour.
    ASSERT_TRUE(
        s.client.waitFor([&](const PhoneStatus& st) { return st.decoded == int(i) + 1; }, 5))
        << s.client.status().lastDecodeError;
    Picture p;
    ASSERT_TRUE(s.client.latestPicture(p));
    EXPECT_EQ(p.width, kW);
    EXPECT_EQ(p.height, kH);
    EXPECT_EQ(p.captureTS, stream.frames[i].captureTS);
    // Lossy coding and the conversion to YUV and back shift a colour slightly, so the mean around
    // the centre is compared with a tolerance instead of for equality.
    EXPECT_LE(colourDistance(p.meanRgb(kW / 2, kH / 2, 2), rgbOf(colours[i])), 6)
        << "got " << p.rgbAt(kW / 2, kH / 2).r << "," << p.rgbAt(kW / 2, kH / 2).g << ","
        << p.rgbAt(kW / 2, kH / 2).b;
    auto ack = s.mac.readPacket();
    ASSERT_TRUE(ack);
    EXPECT_EQ(ack->type, wire::kFrameAck);
    EXPECT_EQ(ack->payload, frameAckPayload(stream.frames[i].captureTS));
  }
  auto st = s.client.status();
  EXPECT_TRUE(st.firstFrameKeyframe);
  EXPECT_EQ(st.decodeFailures, 0);
  EXPECT_EQ(st.keyframeRequests, 0);
}

TEST(PhoneDecodeTest, SavesWhatItSawAsPng) {
  auto stream = encodeColours(kW, kH, {0x3366cc});
  ASSERT_EQ(stream.error, "");
  Session s;
  s.start();
  sendFrame(s.mac, stream.frames[0], true);
  ASSERT_TRUE(s.client.waitFor([](const PhoneStatus& st) { return st.decoded == 1; }, 5));
  Picture p;
  ASSERT_TRUE(s.client.latestPicture(p));
  std::string path = std::string(getenv("HOME")) + "/seen.png";
  ASSERT_EQ(savePng(p, path), "");
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  // 24 bytes reach just past the height: 8 of signature, 4 of chunk length, 4 of chunk type, then
  // 4 each for width and height.
  uint8_t head[24] = {};
  ASSERT_EQ(fread(head, 1, sizeof head, f), sizeof head);
  fclose(f);
  const uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_EQ(std::memcmp(head, signature, 8), 0);
  // IHDR width and height, big-endian, at bytes 16 and 20.
  EXPECT_EQ(readBE<uint32_t>(std::span<const uint8_t>(head, 24), 16), uint32_t(kW));
  EXPECT_EQ(readBE<uint32_t>(std::span<const uint8_t>(head, 24), 20), uint32_t(kH));
  // An empty picture must give an error text, where success is the empty string.
  EXPECT_NE(savePng(Picture{}, path), "");
}

TEST(PhoneDecodeTest, AFrameThatCannotDecodeBringsAKeyframeRequestAndStillAnAck) {
  // A P-frame with no keyframe before it cannot be decoded.
  auto stream = encodeColours(kW, kH, {0xff0000, 0x00ff00, 0x0000ff}, {2});
  ASSERT_EQ(stream.error, "");
  // Makes sure the encoder honoured the forced keyframe at index 2, since the recovery at the end
  // of the test depends on it.
  ASSERT_TRUE(stream.frames[2].keyframe);
  Session s;
  s.start();
  // The configuration of frame 0 is sent without the frame itself. The decoder then has its
  // parameter sets, and what frame 1 lacks is only the picture it refers to.
  ASSERT_TRUE(
      s.mac.writePacket(wire::kVideoConfig,
                        videoConfigPayload(kW, kH, *stream.frames[0].sps, *stream.frames[0].pps)));
  ASSERT_TRUE(s.mac.writePacket(wire::kVideoFrame, videoFramePayload(stream.frames[1])));
  bool sawRequest = false, sawAck = false;
  // The request and the acknowledgement may come in either order, so both packets are read and
  // each is checked for both.
  for (int i = 0; i < 2; ++i) {
    auto p = s.mac.readPacket();
    ASSERT_TRUE(p);
    sawRequest |= p->type == wire::kKeyframeRequest && p->payload.empty();
    sawAck |=
        p->type == wire::kFrameAck && p->payload == frameAckPayload(stream.frames[1].captureTS);
  }
  EXPECT_TRUE(sawRequest);
  EXPECT_TRUE(sawAck);
  // The keyframe that answers the request decodes.
  sendFrame(s.mac, stream.frames[2], true);
  ASSERT_TRUE(s.client.waitFor([](const PhoneStatus& st) { return st.decoded == 1; }, 5));
  auto st = s.client.status();
  // The total keeps the one failure, while the count of failures in a row goes back to 0 with the
  // decoded keyframe.
  EXPECT_EQ(st.decodeFailures, 1);
  EXPECT_EQ(st.consecutiveFailures, 0);
  EXPECT_FALSE(st.undecodable);
}

TEST(PhoneDecodeTest, AStreamThatNeverDecodesIsNamedUndecodable) {
  // Declared before the session: the receiving thread writes here until the
  // session's destructor has joined it.
  std::vector<std::string> problems;
  bool flagBeforeLine = false;
  std::mutex m;
  PhoneOptions o;
  // Matches the four undecodable frames sent below, so the last of them is the one that brings the
  // verdict.
  o.undecodableAfter = 4;
  Session s(o);
  // Set before start(), so the callback is in place before the first packet can arrive.
  s.client.onProblem = [&](const std::string& line) {
    // Whoever waits for the flag must find the line that announces it.
    bool named = line.find("the stream does not decode") != std::string::npos;
    // The status is read before m is taken, so the lock is not held during a call into the client.
    bool flagged = named && s.client.status().undecodable;
    std::lock_guard g(m);
    flagBeforeLine |= flagged;
    problems.push_back(line);
  };
  s.start();
  const std::vector<uint8_t> garbage = {0, 0, 0, 1, 0x65, 0xde, 0xad, 0xbe, 0xef, 0x11};
  // With empty parameter sets the configuration is accepted but gives the decoder nothing to work
  // with.
  ASSERT_TRUE(s.mac.writePacket(wire::kVideoConfig, videoConfigPayload(kW, kH, {}, {})));
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(s.mac.writePacket(wire::kVideoFrame, videoFramePayload(100 + i, true, garbage)));
  }
  ASSERT_TRUE(s.client.waitFor([](const PhoneStatus& st) { return st.undecodable; }, 5));
  auto st = s.client.status();
  EXPECT_EQ(st.decoded, 0);
  EXPECT_EQ(st.decodeFailures, 4);
  // Only a lower bound: the test does not fix how many of the four failures bring a request of
  // their own.
  EXPECT_GE(st.keyframeRequests, 1);
  // The session is still running, so its receiving thread could add a line while the list is
  // searched.
  std::lock_guard g(m);
  EXPECT_TRUE(std::any_of(problems.begin(), problems.end(), [](const std::string& l) {
    return l.find("the stream does not decode") != std::string::npos;
  }));
  EXPECT_FALSE(flagBeforeLine) << "the status said undecodable before the line was given";
}

TEST(PhoneDecodeTest, ClosedAndRefusedConnectionsAreNamed) {
  {
    Session s;
    s.start();
    s.mac.closeClient();
    ASSERT_TRUE(s.client.waitFor([](const PhoneStatus& st) { return st.closed; }, 5));
    EXPECT_EQ(s.client.status().closeReason, "connection closed by Tavelo");
  }
  {
    Session s;
    s.start();
    // Half a packet, then the computer goes away.
    ASSERT_TRUE(s.mac.write(std::vector<uint8_t>{wire::kVideoFrame, 0, 0, 0, 20, 1, 2, 3}));
    s.mac.closeClient();
    ASSERT_TRUE(s.client.waitFor([](const PhoneStatus& st) { return st.closed; }, 5));
    EXPECT_EQ(s.client.status().closeReason,
              "connection closed by Tavelo in the middle of a packet (8 bytes left over)");
  }
  {
    FakeHost mac;
    uint16_t port = mac.port();
    // The port is read first and the listener closed afterwards, which gives a port number where
    // nothing listens any more, so connecting is refused at once instead of timing out.
    mac.closeListener();
    PhoneOptions o;
    o.port = port;
    PhoneClient client(o);
    std::string error = client.connect();
    EXPECT_EQ(error, "connection refused by 127.0.0.1:" + std::to_string(port) +
                         " (is Tavelo running and not paused?)");
    EXPECT_FALSE(client.status().connected);
  }
}

}  // namespace
}  // namespace tavelo::phone
