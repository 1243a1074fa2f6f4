#pragma once
// The phone link's wire codec: the five-byte packet header, big-endian field
// access, and a builder and a parser for every message in both directions.
// The computer's side (StreamServer, the message handling) and the phone stand-in use
// the same functions, so that both ends agree byte for byte.
//
// Pure functions on byte buffers: no state, callable from any thread.
//
// Every integer travels unsigned and big-endian; a 32-bit float travels as its
// IEEE 754 bit pattern, big-endian. Fields follow each other with no gaps.

#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "media/EncodedFrame.h"

namespace tavelo {

namespace wire {

// Packet type codes.
inline constexpr uint8_t kVideoConfig = 1;       // computer to phone
inline constexpr uint8_t kVideoFrame = 2;        // computer to phone
inline constexpr uint8_t kHello = 10;            // phone to computer
inline constexpr uint8_t kFrameAck = 11;         // phone to computer
inline constexpr uint8_t kKeyframeRequest = 12;  // phone to computer
inline constexpr uint8_t kPointer = 20;          // phone to computer
inline constexpr uint8_t kScroll = 21;           // phone to computer

// Header: type (1 byte), payload length (4 bytes).
inline constexpr size_t kHeaderSize = 5;
// The computer closes a connection whose header announces this many payload bytes
// or more; the largest payload it reads is kMaxPhonePayload.
inline constexpr uint32_t kPhonePayloadLimit = 1u << 20;
inline constexpr uint32_t kMaxPhonePayload = kPhonePayloadLimit - 1;

// Shortest payload of each phone message that the computer acts on; shorter ones
// are ignored, longer ones have their extra bytes ignored.
inline constexpr size_t kHelloMinSize = 12;
inline constexpr size_t kFrameAckMinSize = 8;
inline constexpr size_t kKeyframeRequestMinSize = 0;
inline constexpr size_t kPointerMinSize = 10;
inline constexpr size_t kScrollMinSize = 8;

// Fixed parts of the computer's payloads.
inline constexpr size_t kVideoConfigFixedSize = 16;  // + SPS + PPS
inline constexpr size_t kVideoFrameFixedSize = 9;    // + access unit

// Pointer message op and button values.
inline constexpr uint8_t kPointerPress = 1;
inline constexpr uint8_t kPointerRelease = 2;  // every other op is a move
inline constexpr uint8_t kPointerMove = 3;     // what the phone stand-in sends for a move
inline constexpr uint8_t kButtonPrimary = 0;   // every value but 1 is primary
inline constexpr uint8_t kButtonSecondary = 1;

}  // namespace wire

// The packet header followed by the payload. Reserves payload + 5 bytes before
// the first append. A payload of 2^32 bytes or more cannot be expressed and is
// a caller error.
std::vector<uint8_t> packet(uint8_t type, std::span<const uint8_t> payload);

// The unsigned integer of T's width that starts `at` bytes after the first
// byte of `bytes` (a slice counts from its own first byte), most significant
// byte first. The caller guarantees at + sizeof(T) <= bytes.size().
template <std::unsigned_integral T>
T readBE(std::span<const uint8_t> bytes, size_t at) {
  T value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>((value << 8) | bytes[at + i]);
  return value;
}

// A 32-bit float field: readBE<uint32_t> with its bits taken as a float.
inline float readFloatBE(std::span<const uint8_t> bytes, size_t at) {
  return std::bit_cast<float>(readBE<uint32_t>(bytes, at));
}

// Appends `value` most significant byte first.
template <std::unsigned_integral T>
void appendBE(std::vector<uint8_t>& out, T value) {
  for (size_t i = sizeof(T); i-- > 0;) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

inline void appendFloatBE(std::vector<uint8_t>& out, float value) {
  appendBE(out, std::bit_cast<uint32_t>(value));
}

// ---- computer to phone -------------------------------------------------------

// Video configuration payload: width, height, SPS length, SPS, PPS length, PPS.
std::vector<uint8_t> videoConfigPayload(uint32_t width, uint32_t height,
                                        std::span<const uint8_t> sps, std::span<const uint8_t> pps);

// Video frame payload: captureTS (8 bytes), keyframe flag (1 byte), access
// unit. Built in a buffer that reserves the access unit + 9 bytes.
std::vector<uint8_t> videoFramePayload(uint64_t captureTS, bool keyframe,
                                       std::span<const uint8_t> accessUnit);
inline std::vector<uint8_t> videoFramePayload(const EncodedFrame& frame) {
  return videoFramePayload(frame.captureTS, frame.keyframe, frame.data);
}
// The frame's whole packet, packet(kVideoFrame, videoFramePayload(frame)),
// appended to `out` with the access unit copied once: the send path writes
// the configuration packet and the frame into one buffer.
void appendVideoFramePacket(std::vector<uint8_t>& out, const EncodedFrame& frame);

struct VideoConfig {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> sps;
  std::vector<uint8_t> pps;
  bool operator==(const VideoConfig&) const = default;
};
// Empty when the payload is too short for its own length fields.
std::optional<VideoConfig> parseVideoConfig(std::span<const uint8_t> payload);

struct VideoFrame {
  uint64_t captureTS = 0;
  bool keyframe = false;
  // Points into the parsed payload.
  std::span<const uint8_t> accessUnit;
};
// Empty when the payload is shorter than 9 bytes.
std::optional<VideoFrame> parseVideoFrame(std::span<const uint8_t> payload);

// ---- phone to computer -------------------------------------------------------

std::vector<uint8_t> helloPayload(uint32_t version, uint32_t width, uint32_t height);
std::vector<uint8_t> frameAckPayload(uint64_t captureTS);
inline std::vector<uint8_t> keyframeRequestPayload() { return {}; }
std::vector<uint8_t> pointerPayload(uint8_t op, uint8_t button, float nx, float ny);
std::vector<uint8_t> scrollPayload(float ndx, float ndy);

struct Hello {
  uint32_t version = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool operator==(const Hello&) const = default;
};
struct FrameAck {
  uint64_t captureTS = 0;
  bool operator==(const FrameAck&) const = default;
};
struct Pointer {
  uint8_t op = 0;
  uint8_t button = 0;
  float nx = 0;
  float ny = 0;
  bool isPress() const { return op == wire::kPointerPress; }
  bool isRelease() const { return op == wire::kPointerRelease; }
  bool isMove() const { return !isPress() && !isRelease(); }
  bool isSecondary() const { return button == wire::kButtonSecondary; }
  bool operator==(const Pointer&) const = default;
};
struct Scroll {
  float ndx = 0;
  float ndy = 0;
  bool operator==(const Scroll&) const = default;
};

// A message the phone sends, of one of its five types and at least that
// type's minimum length: what only a phone (or the page) says.
bool isPhoneMessage(uint8_t type, size_t payloadLength);

// Each is empty when the payload is shorter than the message's minimum; bytes
// past the defined fields are ignored.
std::optional<Hello> parseHello(std::span<const uint8_t> payload);
std::optional<FrameAck> parseFrameAck(std::span<const uint8_t> payload);
std::optional<Pointer> parsePointer(std::span<const uint8_t> payload);
std::optional<Scroll> parseScroll(std::span<const uint8_t> payload);

}  // namespace tavelo
