// The wire codec against the golden vectors, plus the codec's own edges.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "link/PacketReader.h"
#include "link/Wire.h"
#include "support/GoldenVectors.h"

namespace tavelo {
namespace {

using testing::GoldenVector;
using testing::wireGoldenVector;
using testing::wireGoldenVectors;

// Takes ints so that hex literals need no casts; each is cut to its low byte.
std::vector<uint8_t> bytes(std::initializer_list<int> list) {
  std::vector<uint8_t> out;
  for (int b : list) out.push_back(static_cast<uint8_t>(b));
  return out;
}

// What the builder for this vector's type produces from its fields.
std::vector<uint8_t> build(const GoldenVector& v) {
  // Every case returns, so the failure after the switch is reached only by a type without a
  // builder. The empty result then lets the caller go on to the next vector.
  switch (v.number("type")) {
    case wire::kVideoConfig:
      return videoConfigPayload(static_cast<uint32_t>(v.number("width")),
                                static_cast<uint32_t>(v.number("height")), v.hex("sps"),
                                v.hex("pps"));
    case wire::kVideoFrame:
      return videoFramePayload(v.number("captureTS"), v.number("keyframe") == 1, v.hex("data"));
    case wire::kHello:
      return helloPayload(static_cast<uint32_t>(v.number("version")),
                          static_cast<uint32_t>(v.number("width")),
                          static_cast<uint32_t>(v.number("height")));
    case wire::kFrameAck:
      return frameAckPayload(v.number("captureTS"));
    case wire::kKeyframeRequest:
      return keyframeRequestPayload();
    case wire::kPointer:
      return pointerPayload(static_cast<uint8_t>(v.number("op")),
                            static_cast<uint8_t>(v.number("button")), v.real("nx"), v.real("ny"));
    case wire::kScroll:
      return scrollPayload(v.real("ndx"), v.real("ndy"));
  }
  ADD_FAILURE() << "no builder for type " << v.number("type");
  return {};
}

TEST(WireGolden, FileHasEveryMessageOfBothDirections) {
  std::set<uint64_t> types;
  // The tests below loop over whatever vectors exist and would pass silently if a type had none;
  // this test closes that gap.
  for (const auto& v : wireGoldenVectors()) types.insert(v.number("type"));
  for (uint8_t t : {wire::kVideoConfig, wire::kVideoFrame, wire::kHello, wire::kFrameAck,
                    wire::kKeyframeRequest, wire::kPointer, wire::kScroll})
    EXPECT_TRUE(types.count(t)) << "no golden vector of type " << int(t);
}

TEST(WireGolden, HeaderMatchesFields) {
  for (const auto& v : wireGoldenVectors()) {
    SCOPED_TRACE(v.name);
    // An ASSERT, because the next lines read the type at byte 0 and the length at bytes 1 to 4.
    ASSERT_GE(v.bytes.size(), wire::kHeaderSize);
    EXPECT_EQ(v.bytes[0], v.number("type"));
    EXPECT_EQ(readBE<uint32_t>(v.bytes, 1), v.number("length"));
    // A header_only vector announces a payload it does not contain, so there only the length field
    // itself is checked.
    if (!v.has("header_only")) {
      EXPECT_EQ(v.payload().size(), v.number("length"));
    }
  }
}

TEST(WireGolden, BuildersReproduceTheBytes) {
  for (const auto& v : wireGoldenVectors()) {
    // A vector without a "valid" field counts as valid. Those marked 0 are left to the parser
    // test, which expects them to be refused.
    if (v.has("header_only") || (v.has("valid") && v.number("valid") == 0)) continue;
    SCOPED_TRACE(v.name);
    auto built = build(v);
    auto expected = v.payload();
    if (built.size() == expected.size()) {
      EXPECT_EQ(packet(static_cast<uint8_t>(v.number("type")), built), v.bytes);
    } else {
      // Bytes past the defined fields cannot be built; the fields before them can.
      ASSERT_LT(built.size(), expected.size());
      // The expected payload is cut to the length that was built, so the defined fields are still
      // compared. A builder giving too many bytes has already failed the check above.
      expected.resize(built.size());
      EXPECT_EQ(built, expected);
    }
  }
}

TEST(WireGolden, ParsersReadTheFields) {
  for (const auto& v : wireGoldenVectors()) {
    if (v.has("header_only")) continue;
    SCOPED_TRACE(v.name);
    auto payload = v.payload();
    bool valid = !v.has("valid") || v.number("valid") == 1;
    switch (v.number("type")) {
      case wire::kVideoConfig: {
        auto c = parseVideoConfig(payload);
        // Configurations and frames must parse whatever "valid" says; the flag is used only for
        // the phone's messages below.
        ASSERT_TRUE(c);
        EXPECT_EQ(c->width, v.number("width"));
        EXPECT_EQ(c->height, v.number("height"));
        EXPECT_EQ(c->sps, v.hex("sps"));
        EXPECT_EQ(c->pps, v.hex("pps"));
        break;
      }
      case wire::kVideoFrame: {
        auto f = parseVideoFrame(payload);
        ASSERT_TRUE(f);
        EXPECT_EQ(f->captureTS, v.number("captureTS"));
        EXPECT_EQ(f->keyframe, v.number("keyframe") == 1);
        // The access unit is copied into a vector so that it can be compared with the bytes from
        // the file.
        EXPECT_EQ(std::vector<uint8_t>(f->accessUnit.begin(), f->accessUnit.end()), v.hex("data"));
        break;
      }
      case wire::kHello: {
        auto h = parseHello(payload);
        // Checks both directions at once: valid vectors must parse and invalid ones must be
        // refused. The break after it keeps an empty result from being dereferenced.
        ASSERT_EQ(h.has_value(), valid);
        if (!valid) break;
        EXPECT_EQ(h->version, v.number("version"));
        EXPECT_EQ(h->width, v.number("width"));
        EXPECT_EQ(h->height, v.number("height"));
        break;
      }
      case wire::kFrameAck: {
        auto a = parseFrameAck(payload);
        ASSERT_EQ(a.has_value(), valid);
        if (valid) {
          EXPECT_EQ(a->captureTS, v.number("captureTS"));
        }
        break;
      }
      case wire::kPointer: {
        auto p = parsePointer(payload);
        ASSERT_EQ(p.has_value(), valid);
        if (!valid) break;
        EXPECT_EQ(p->op, v.number("op"));
        EXPECT_EQ(p->button, v.number("button"));
        // Compared without a tolerance: a float sent as its four bytes must come back as the same
        // value.
        EXPECT_EQ(p->nx, v.real("nx"));
        EXPECT_EQ(p->ny, v.real("ny"));
        break;
      }
      case wire::kScroll: {
        auto s = parseScroll(payload);
        ASSERT_EQ(s.has_value(), valid);
        if (!valid) break;
        EXPECT_EQ(s->ndx, v.real("ndx"));
        EXPECT_EQ(s->ndy, v.real("ndy"));
        break;
      }
      default:
        break;
    }
  }
}

TEST(Wire, PacketWithEmptyPayloadIsTheFiveHeaderBytes) {
  // The type byte 0x0C, then a four-byte length of zero.
  EXPECT_EQ(packet(wire::kKeyframeRequest, {}), bytes({0x0C, 0, 0, 0, 0}));
}

TEST(Wire, PointerPressAtCentreIsItsFifteenBytes) {
  auto p =
      packet(wire::kPointer, pointerPayload(wire::kPointerPress, wire::kButtonPrimary, 0.5f, 0.5f));
  // Type 0x14, length 10 (op, button and two floats: 1 + 1 + 4 + 4), op 1, button 0, then 0.5
  // twice as 0x3F000000. With the header of 5 that makes 15 bytes.
  EXPECT_EQ(p, bytes({0x14, 0, 0, 0, 0x0A, 0x01, 0x00, 0x3F, 0, 0, 0, 0x3F, 0, 0, 0}));
}

TEST(Wire, PacketReservesExactlyItsSize) {
  std::vector<uint8_t> payload(1000, 0xAB);
  auto p = packet(wire::kVideoFrame, payload);
  EXPECT_EQ(p.size(), 1005u);
  // Capacity equal to size, 5 + 1000, shows that the buffer was reserved once and did not grow.
  // The frame payload below needs 8 for the timestamp, 1 for the flag and 1000 for the data.
  EXPECT_EQ(p.capacity(), 1005u);
  auto f = videoFramePayload(7, true, payload);
  EXPECT_EQ(f.capacity(), 1009u);
}

TEST(Wire, FramePacketWrittenInPlaceIsThePacketOfThePayload) {
  std::vector<uint8_t> config = packet(wire::kVideoConfig, videoConfigPayload(4, 2, {}, {}));
  // A keyframe with parameter sets, a plain frame, and one with no data at all. The parameter sets
  // must leave no trace in the frame packet itself.
  const EncodedFrame frames[] = {
      {bytes({0, 0, 0, 1, 0x65, 0x88}), true, bytes({0x67}), bytes({0x68}), 0x0102030405060708},
      {bytes({0, 0, 0, 1, 0x41, 0x9A, 0x00}), false, {}, {}, 42},
      {{}, false, {}, {}, 0},
  };
  for (const auto& f : frames) {
    SCOPED_TRACE(f.captureTS);
    std::vector<uint8_t> alone;
    appendVideoFramePacket(alone, f);
    EXPECT_EQ(alone, packet(wire::kVideoFrame, videoFramePayload(f)));
    // After the configuration packet, in the same buffer.
    std::vector<uint8_t> joined = config;
    // Appending has to keep what the buffer already holds, and the length written must be that of
    // the frame, not of the whole buffer.
    appendVideoFramePacket(joined, f);
    std::vector<uint8_t> want = config;
    want.insert(want.end(), alone.begin(), alone.end());
    EXPECT_EQ(joined, want);
  }
}

TEST(Wire, ReadBE) {
  auto one = bytes({0, 0, 0, 1});
  EXPECT_EQ(readBE<uint32_t>(one, 0), 1u);
  // A slice counts offsets from its own first byte.
  auto big = bytes({0xAA, 0xBB, 0xCC, 0x11, 0x22, 0x33, 0x44, 0x55});
  // The slice starts at 0x11, so offset 1 reads 22 33 44 55. Counting from the start of `big`
  // would give other bytes.
  std::span<const uint8_t> slice = std::span<const uint8_t>(big).subspan(3);
  EXPECT_EQ(readBE<uint32_t>(slice, 0), 0x11223344u);
  EXPECT_EQ(readBE<uint32_t>(slice, 1), 0x22334455u);
  auto eight = bytes({0x80, 1, 2, 3, 4, 5, 6, 0xFF});
  // The first byte has its top bit set and all eight matter, so a shift done in 32 bits or a sign
  // extension would show.
  EXPECT_EQ(readBE<uint64_t>(eight, 0), 0x80010203040506FFull);
  EXPECT_EQ(readFloatBE(bytes({0xBF, 0x80, 0, 0}), 0), -1.0f);
  // NaN is unequal even to itself, so it is tested with isnan instead of a comparison.
  EXPECT_TRUE(std::isnan(readFloatBE(bytes({0x7F, 0xC0, 0, 0}), 0)));
}

TEST(Wire, ConfigPacketSizes) {
  std::vector<uint8_t> sps(10, 0x67), pps(4, 0x68);
  auto payload = videoConfigPayload(1, 2, sps, pps);
  // Width and height take 4 bytes each, as do the two length fields: 16 + 10 + 4 = 30. The packet
  // header adds 5, and a frame without data is its timestamp and flag, 8 + 1.
  EXPECT_EQ(payload.size(), 30u);
  EXPECT_EQ(packet(wire::kVideoConfig, payload).size(), 35u);
  EXPECT_EQ(videoFramePayload(1, false, {}).size(), 9u);
}

TEST(Wire, ParsersRefuseTruncatedMacPayloads) {
  auto good = videoConfigPayload(10, 20, bytes({1, 2, 3}), bytes({4, 5}));
  ASSERT_TRUE(parseVideoConfig(good));
  // The whole payload has 16 + 3 + 2 = 21 bytes; each shorter prefix, from 0 to 20 bytes, must be
  // refused.
  for (size_t n = 0; n < good.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_FALSE(parseVideoConfig(std::span<const uint8_t>(good).first(n)));
  }
  // Lengths that would wrap a 32-bit sum must not read past the end.
  auto huge = bytes({0, 0, 0, 1, 0, 0, 0, 1, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0});
  EXPECT_FALSE(parseVideoConfig(huge));
  // Eight bytes hold the timestamp but not the flag, one short of the smallest frame payload.
  EXPECT_FALSE(parseVideoFrame(bytes({0, 0, 0, 0, 0, 0, 0, 0})));
}

TEST(Wire, PointerOpAndButtonValues) {
  // Op 1 is a press and 2 a release; the others tried, 0, 3 and 255, count as moves. Only button 1
  // is secondary: 2 and 255 are not, and neither value makes the parser refuse the message.
  struct Case {
    uint8_t op, button;
    bool press, release, move, secondary;
  } cases[] = {
      {1, 0, true, false, false, false},  {2, 1, false, true, false, true},
      {0, 2, false, false, true, false},  {3, 255, false, false, true, false},
      {255, 1, false, false, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.op) << "/" << int(c.button));
    auto p = parsePointer(pointerPayload(c.op, c.button, 0.1f, 0.9f));
    ASSERT_TRUE(p);
    EXPECT_EQ(p->isPress(), c.press);
    EXPECT_EQ(p->isRelease(), c.release);
    EXPECT_EQ(p->isMove(), c.move);
    EXPECT_EQ(p->isSecondary(), c.secondary);
  }
}

TEST(PacketReader, CutsAStreamFedInAnyChunks) {
  std::vector<uint8_t> stream;
  std::vector<Packet> sent;
  for (const auto& v : wireGoldenVectors()) {
    // Such a vector would leave the reader waiting for a payload and swallow the packets after it
    // as that payload.
    if (v.has("header_only")) continue;
    stream.insert(stream.end(), v.bytes.begin(), v.bytes.end());
    sent.push_back({v.bytes[0], v.payload()});
  }
  // Chunk sizes used in turn, over and over. They split headers and payloads at changing places,
  // and the zeros check that feeding nothing does no harm. Each pattern has a size above zero, so
  // the loop ends.
  std::vector<std::vector<size_t>> patterns = {{1, 2, 3, 1}, {50, 50, 5}, {4, 0, 50, 0}};
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    PacketReader reader;
    std::vector<Packet> got;
    size_t at = 0, i = 0;
    while (at < stream.size()) {
      // The last chunk is cut to what is left of the stream.
      size_t n = std::min(pattern[i++ % pattern.size()], stream.size() - at);
      reader.feed(std::span<const uint8_t>(stream).subspan(at, n));
      at += n;
      while (auto p = reader.next()) got.push_back(*p);
    }
    EXPECT_EQ(got, sent);
    EXPECT_EQ(reader.buffered(), 0u);
  }
}

TEST(PacketReader, FailsPastItsLimit) {
  PacketReader reader(wire::kMaxPhonePayload);
  // The header alone is enough to fail: the reader does not wait for a payload that it would have
  // to refuse.
  reader.feed(wireGoldenVector("header_too_long").bytes);
  EXPECT_FALSE(reader.next());
  EXPECT_TRUE(reader.failed());
  PacketReader ok(wire::kMaxPhonePayload);
  ok.feed(wireGoldenVector("header_largest_accepted").bytes);
  // No packet in either case, but here the reader is only waiting for the payload, which failed()
  // tells apart.
  EXPECT_FALSE(ok.next());
  EXPECT_FALSE(ok.failed());
}

// What the computer's read loop asks its socket for: never a byte past the
// packet, and nothing once the header is past the limit.
TEST(PacketReader, MissingIsWhatTheNextPacketLacks) {
  const auto& hello = wireGoldenVector("hello").bytes;  // 5 + 12 bytes
  struct Case {
    size_t fed;
    size_t missing;
  };
  // With 3 bytes fed, 2 of the header are lacking. At 5 the length is known and all 12 payload
  // bytes are lacking, at 10 there are 7 to go, and at 17 the packet is whole.
  for (Case c : {Case{0, 5}, Case{3, 2}, Case{5, 12}, Case{10, 7}, Case{17, 0}}) {
    SCOPED_TRACE(c.fed);
    PacketReader reader(wire::kMaxPhonePayload);
    reader.feed(std::span<const uint8_t>(hello).first(c.fed));
    EXPECT_EQ(reader.missing(), c.missing);
    // A packet comes out exactly when nothing is missing, and taking it makes the reader ask for
    // the next header.
    EXPECT_EQ(reader.next().has_value(), c.missing == 0);
    if (c.missing == 0) {
      EXPECT_EQ(reader.missing(), wire::kHeaderSize) << "the next header";
    }
  }
  PacketReader empty;
  empty.feed(wireGoldenVector("keyframe_request").bytes);
  EXPECT_EQ(empty.missing(), 0u) << "a header alone is a whole zero-length packet";
  PacketReader limited(wire::kMaxPhonePayload);
  limited.feed(wireGoldenVector("header_too_long").bytes);
  // Zero even before next() has noticed the failure. So zero alone does not promise a packet;
  // next() and failed() have to be asked.
  EXPECT_EQ(limited.missing(), 0u);
  EXPECT_FALSE(limited.next());
  EXPECT_TRUE(limited.failed());
  EXPECT_EQ(limited.missing(), 0u);
  PacketReader largest(wire::kMaxPhonePayload);
  largest.feed(wireGoldenVector("header_largest_accepted").bytes);
  // A length equal to the limit is still accepted, and the whole payload is asked for.
  EXPECT_EQ(largest.missing(), wire::kMaxPhonePayload);
}

TEST(GoldenVectorParser, ReportsMalformedLines) {
  // In turn: data before any vector line, a digit that is not hexadecimal, and an odd number of
  // digits.
  EXPECT_THROW(testing::parseGoldenVectors("00 01\n"), std::runtime_error);
  EXPECT_THROW(testing::parseGoldenVectors("vector a\n 0G\n"), std::runtime_error);
  EXPECT_THROW(testing::parseGoldenVectors("vector a\n 001\n"), std::runtime_error);
  // Shows what the parser allows: comments after "#", even with an "=" in them, an empty value,
  // and hex digits in either case. The 00 behind the last "#" must not become a byte.
  auto v = testing::parseGoldenVectors("vector a # c\n k=v x= # c = d\n 0a Ff # 00\n");
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].bytes, bytes({0x0A, 0xFF}));
  EXPECT_EQ(v[0].text("k"), "v");
  EXPECT_EQ(v[0].text("x"), "");
  // A missing field throws, whereas the empty one above gives an empty string, so a misspelt field
  // name cannot pass for an empty value.
  EXPECT_THROW(v[0].text("missing"), std::out_of_range);
}

}  // namespace
}  // namespace tavelo
