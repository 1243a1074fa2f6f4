// Who gets the link while a phone holds it: a newcomer waits aside and takes
// it only by saying what a phone says. On the in-memory network, in
// simulated time.
#include <gtest/gtest.h>

#include <string>

#include "ServerFixture.h"
#include "link/Wire.h"
#include "support/GoldenVectors.h"

namespace tavelo::testing {
namespace {

using platform::CloseReason;
using platform::sim::MemoryConnection;
using ConnectOptions = platform::sim::MemoryNetwork::ConnectOptions;

const std::vector<uint8_t> kSps = {0x67, 0x64, 0x00, 0x28};
const std::vector<uint8_t> kPps = {0x68, 0xEB};

EncodedFrame keyframe(uint64_t ts) {
  return EncodedFrame{{0, 0, 0, 1, 0x65, static_cast<uint8_t>(ts)}, true, kSps, kPps, ts};
}

std::vector<uint8_t> message(uint8_t type, size_t length) {
  return packet(type, std::vector<uint8_t>(length, 0));
}

// What adb's server writes first on a connection that `adb connect` made: its
// CONNECT message, a 24-byte header of little-endian words, then the banner.
std::vector<uint8_t> adbConnectMessage() {
  std::string banner = "host::features=shell_v2,cmd,stat_v2,ls_v2,fixed_push_mkdir\0";
  std::vector<uint8_t> out = {'C', 'N', 'X', 'N', 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x10, 0x00};
  uint32_t n = static_cast<uint32_t>(banner.size());
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
  for (int i = 0; i < 4; ++i) out.push_back(0x5A);              // checksum
  for (uint8_t b : {0xBC, 0xB1, 0xA7, 0xB1}) out.push_back(b);  // magic
  out.insert(out.end(), banner.begin(), banner.end());
  return out;
}

class StreamServerTakeover : public ServerFixture {
 protected:
  void SetUp() override {
    ServerFixture::SetUp();
    server->setStreamSize(2340, 1080);
    phone = connect();
    phone->peerSend(wireGoldenVector("hello").bytes);
    run();
    sendKeyframe();
    ASSERT_EQ(phoneFrames(), 1);
    events.clear();
    messages.clear();
  }
  void sendKeyframe() {
    server->send(keyframe(++ts));
    run();
  }
  int framesOf(const MemoryConnection& c) const {
    int n = 0;
    for (const auto& p : splitPackets(c.peerReceived())) n += p.type == wire::kVideoFrame;
    return n;
  }
  int phoneFrames() const { return framesOf(*phone); }
  // The phone still holds the link and gets every frame.
  void expectPhoneKeepsTheLink() {
    int before = phoneFrames();
    sendKeyframe();
    EXPECT_EQ(phoneFrames(), before + 1);
    EXPECT_FALSE(phone->isCancelled());
    EXPECT_TRUE(server->hasClient());
    EXPECT_EQ(count("connected"), 0);
    EXPECT_EQ(count("disconnected"), 0);
  }

  std::shared_ptr<MemoryConnection> phone;
  uint64_t ts = 0;
};

TEST_F(StreamServerTakeover, ANewcomerThatSaysNothingIsClosedAfterTwoSecondsOnce) {
  auto silent = connect();
  EXPECT_TRUE(silent->isStarted());
  EXPECT_FALSE(silent->isCancelled());
  scheduler->runFor(StreamServer::kCandidateSeconds - 0.01);
  expectPhoneKeepsTheLink();
  EXPECT_FALSE(silent->isCancelled()) << "still within its time";
  EXPECT_TRUE(silent->peerReceived().empty());
  scheduler->runFor(0.01);
  EXPECT_TRUE(silent->isCancelled());
  EXPECT_EQ(log.count("Tavelo: koneksi baru ditutup: tidak ada pesan HP dalam 2 detik"), 1);
  EXPECT_EQ(log.count("Tavelo: HP tersambung"), 1);
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 0);
  expectPhoneKeepsTheLink();
}

TEST_F(StreamServerTakeover, AdbsOwnBytesNeverTakeTheLink) {
  // adb's server reconnects about every 250 ms, for as long as it is told to.
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    auto adb = connect();
    adb->peerSend(adbConnectMessage());
    run();
    EXPECT_TRUE(adb->isCancelled());
    EXPECT_TRUE(adb->peerReceived().empty()) << "nothing of the screen goes to it";
    scheduler->runFor(0.25);
    expectPhoneKeepsTheLink();
  }
  EXPECT_TRUE(messages.empty()) << "its bytes reach no handler";
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 0);
}

TEST_F(StreamServerTakeover, OnlyAPhoneMessageOfItsMinimumLengthTakesTheLink) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool takes;
  } cases[] = {
      {"hello", message(wire::kHello, 12), true},
      {"hello too short", message(wire::kHello, 11), false},
      {"acknowledgement", message(wire::kFrameAck, 8), true},
      {"acknowledgement too short", message(wire::kFrameAck, 7), false},
      {"keyframe request, empty", message(wire::kKeyframeRequest, 0), true},
      {"pointer", message(wire::kPointer, 10), true},
      {"pointer too short", message(wire::kPointer, 9), false},
      {"scroll", message(wire::kScroll, 8), true},
      {"scroll too short", message(wire::kScroll, 7), false},
      {"the Mac's configuration", message(wire::kVideoConfig, 16), false},
      {"the Mac's frame", message(wire::kVideoFrame, 9), false},
      {"unknown type", message(13, 4), false},
      {"length past the limit", {wire::kHello, 0x00, 0x10, 0x00, 0x00}, false},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    events.clear();
    messages.clear();
    LogCapture caseLog;
    auto newcomer = connect();
    // Split, so that it is the whole message and not its first byte that counts.
    sendInChunks(*newcomer, k.bytes, {3, 2, 1});
    if (k.takes) {
      EXPECT_FALSE(newcomer->isCancelled());
      EXPECT_TRUE(phone->isCancelled());
      EXPECT_EQ(phone->closeReason(), CloseReason::replaced);
      EXPECT_EQ(events, (std::vector<std::string>{"connected", "message"}));
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].type, k.bytes[0]);
      EXPECT_EQ(caseLog.count("Tavelo: HP tersambung"), 1);
      EXPECT_EQ(caseLog.count("Tavelo: HP terputus"), 0);
      EXPECT_TRUE(server->hasClient());
      // The newcomer is the phone now: it gets its own configuration first.
      server->send(keyframe(++ts));
      run();
      auto got = splitPackets(newcomer->peerReceived());
      ASSERT_EQ(got.size(), 2u);
      EXPECT_EQ(got[0].type, wire::kVideoConfig);
      phone = newcomer;
    } else {
      EXPECT_TRUE(newcomer->isCancelled());
      EXPECT_FALSE(newcomer->closeReason()) << "closed, not told anything";
      EXPECT_TRUE(messages.empty());
      expectPhoneKeepsTheLink();
    }
  }
  // Told once; the repeats of the same reason are counted.
  EXPECT_EQ(log.count(StreamServer::kNotPhoneLine), 1);
}

TEST_F(StreamServerTakeover, WhenThePhoneLeavesThoseWaitingAsideStillHaveToSpeak) {
  auto silent = connect();
  auto adb = connect();
  auto phoneAgain = connect();
  phone->peerClose();
  run();
  EXPECT_EQ(count("disconnected"), 1) << "nobody took the link by the phone's going";
  EXPECT_FALSE(server->hasClient());
  sendKeyframe();
  EXPECT_TRUE(silent->peerReceived().empty());
  // adb's bytes still close it; a hello still takes the link.
  adb->peerSend(adbConnectMessage());
  phoneAgain->peerSend(wireGoldenVector("hello").bytes);
  run();
  EXPECT_TRUE(adb->isCancelled());
  EXPECT_FALSE(phoneAgain->isCancelled());
  EXPECT_EQ(count("connected"), 1);
  EXPECT_TRUE(server->hasClient());
  scheduler->runFor(StreamServer::kCandidateSeconds);
  EXPECT_TRUE(silent->isCancelled());
  EXPECT_FALSE(phoneAgain->isCancelled()) << "it holds the link: no deadline any more";
  // With the slot empty, a silent newcomer is taken at once, as ever.
  phoneAgain->peerClose();
  run();
  EXPECT_EQ(count("disconnected"), 2);
  auto next = connect();
  EXPECT_TRUE(server->hasClient());
  EXPECT_EQ(count("connected"), 2);
  scheduler->runFor(2 * StreamServer::kCandidateSeconds);
  EXPECT_FALSE(next->isCancelled());
}

TEST_F(StreamServerTakeover, NewcomersWaitingAsideAreBoundedOldestFirst) {
  std::vector<std::shared_ptr<MemoryConnection>> waiting;
  for (size_t i = 0; i < StreamServer::kMaxCandidates + 2; ++i) waiting.push_back(connect());
  EXPECT_TRUE(waiting[0]->isCancelled());
  EXPECT_TRUE(waiting[1]->isCancelled());
  for (size_t i = 2; i < waiting.size(); ++i) EXPECT_FALSE(waiting[i]->isCancelled()) << i;
  expectPhoneKeepsTheLink();
  // The newest of them can still take the link.
  waiting.back()->peerSend(wireGoldenVector("hello").bytes);
  run();
  EXPECT_TRUE(phone->isCancelled());
  EXPECT_EQ(count("connected"), 1);
}

TEST_F(StreamServerTakeover, PausingClosesTheWaitingAndTellsThePhoneWhy) {
  auto waiting = connect();
  server->setAccepting(false);
  run();
  EXPECT_EQ(phone->closeReason(), CloseReason::paused);
  EXPECT_EQ(waiting->closeReason(), CloseReason::paused);
  EXPECT_EQ(count("disconnected"), 1);
  EXPECT_EQ(count("connected"), 0);
  auto refused = connect();
  EXPECT_EQ(refused->closeReason(), CloseReason::paused);
}

}  // namespace
}  // namespace tavelo::testing
