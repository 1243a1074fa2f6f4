/*
 * Builds each message payload by appending fields in wire order, and reads it back at fixed
 * offsets. The builders return a bare payload that packet() then puts behind the header;
 * appendVideoFramePacket does both steps in one buffer. The parsers test the length before the
 * first read, because readBE does no bounds check of its own. A builder's append order and its
 * parser's offsets describe the same layout, so they have to change together.
 */
#include "link/Wire.h"

namespace tavelo {

std::vector<uint8_t> packet(uint8_t type, std::span<const uint8_t> payload) {
  std::vector<uint8_t> out;
  out.reserve(payload.size() + wire::kHeaderSize);
  out.push_back(type);
  // Counts the payload alone, without the five header bytes: a 300-byte payload is announced as 00
  // 00 01 2C.
  appendBE(out, static_cast<uint32_t>(payload.size()));
  out.insert(out.end(), payload.begin(), payload.end());
  return out;
}

std::vector<uint8_t> videoConfigPayload(uint32_t width, uint32_t height,
                                        std::span<const uint8_t> sps,
                                        std::span<const uint8_t> pps) {
  std::vector<uint8_t> out;
  out.reserve(wire::kVideoConfigFixedSize + sps.size() + pps.size());
  appendBE(out, width);
  appendBE(out, height);
  appendBE(out, static_cast<uint32_t>(sps.size()));
  out.insert(out.end(), sps.begin(), sps.end());
  // The PPS has a length of its own instead of running to the end, which is why the fixed part is
  // four 32-bit fields, 16 bytes.
  appendBE(out, static_cast<uint32_t>(pps.size()));
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

std::vector<uint8_t> videoFramePayload(uint64_t captureTS, bool keyframe,
                                       std::span<const uint8_t> accessUnit) {
  std::vector<uint8_t> out;
  out.reserve(accessUnit.size() + wire::kVideoFrameFixedSize);
  appendBE(out, captureTS);
  out.push_back(keyframe ? 1 : 0);
  out.insert(out.end(), accessUnit.begin(), accessUnit.end());
  return out;
}

void appendVideoFramePacket(std::vector<uint8_t>& out, const EncodedFrame& frame) {
  // reserve() takes a total capacity, not an increment, so the bytes already in `out` have to be
  // counted too.
  out.reserve(out.size() + wire::kHeaderSize + wire::kVideoFrameFixedSize + frame.data.size());
  out.push_back(wire::kVideoFrame);
  // The length goes out before the data, so it is computed up front and must match what the next
  // three appends write: 9 + 1000 = 1009 for a 1000-byte access unit.
  appendBE(out, static_cast<uint32_t>(wire::kVideoFrameFixedSize + frame.data.size()));
  appendBE(out, frame.captureTS);
  out.push_back(frame.keyframe ? 1 : 0);
  out.insert(out.end(), frame.data.begin(), frame.data.end());
}

std::optional<VideoConfig> parseVideoConfig(std::span<const uint8_t> payload) {
  // Makes the reads at 0, 4 and 8 valid; the two lengths are still unproven after it.
  if (payload.size() < wire::kVideoConfigFixedSize) return std::nullopt;
  VideoConfig config;
  config.width = readBE<uint32_t>(payload, 0);
  config.height = readBE<uint32_t>(payload, 4);
  // Sizes are compared as 64-bit so that a huge length cannot wrap the sum.
  uint64_t spsLength = readBE<uint32_t>(payload, 8);
  // The 16 is the 12 bytes before the SPS plus the 4 of the PPS length after it, so passing also
  // covers the read at 12 + spsLength. With spsLength 10 the payload needs 26 bytes: SPS at 12 to
  // 21, PPS length at 22 to 25, PPS from 26.
  if (payload.size() < 16 + spsLength) return std::nullopt;
  auto sps = payload.subspan(12, spsLength);
  uint64_t ppsLength = readBE<uint32_t>(payload, 12 + spsLength);
  // Bytes beyond the PPS are tolerated, and a length of zero gives an empty vector, not a failure.
  if (payload.size() < 16 + spsLength + ppsLength) return std::nullopt;
  auto pps = payload.subspan(16 + spsLength, ppsLength);
  // Copies, so the result outlives the payload buffer, unlike the access unit view that
  // parseVideoFrame returns.
  config.sps.assign(sps.begin(), sps.end());
  config.pps.assign(pps.begin(), pps.end());
  return config;
}

std::optional<VideoFrame> parseVideoFrame(std::span<const uint8_t> payload) {
  if (payload.size() < wire::kVideoFrameFixedSize) return std::nullopt;
  VideoFrame frame;
  frame.captureTS = readBE<uint64_t>(payload, 0);
  // Only the value 1 marks a keyframe; any other byte reads as false.
  frame.keyframe = payload[8] == 1;
  // A payload of exactly 9 bytes is valid and gives an empty view.
  frame.accessUnit = payload.subspan(wire::kVideoFrameFixedSize);
  return frame;
}

std::vector<uint8_t> helloPayload(uint32_t version, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  out.reserve(wire::kHelloMinSize);
  appendBE(out, version);
  appendBE(out, width);
  appendBE(out, height);
  return out;
}

std::vector<uint8_t> frameAckPayload(uint64_t captureTS) {
  std::vector<uint8_t> out;
  out.reserve(wire::kFrameAckMinSize);
  appendBE(out, captureTS);
  return out;
}

std::vector<uint8_t> pointerPayload(uint8_t op, uint8_t button, float nx, float ny) {
  std::vector<uint8_t> out;
  out.reserve(wire::kPointerMinSize);
  out.push_back(op);
  out.push_back(button);
  appendFloatBE(out, nx);
  appendFloatBE(out, ny);
  return out;
}

std::vector<uint8_t> scrollPayload(float ndx, float ndy) {
  std::vector<uint8_t> out;
  out.reserve(wire::kScrollMinSize);
  appendFloatBE(out, ndx);
  appendFloatBE(out, ndy);
  return out;
}

std::optional<Hello> parseHello(std::span<const uint8_t> payload) {
  if (payload.size() < wire::kHelloMinSize) return std::nullopt;
  // The braces fill Hello by declaration order, so reordering its three uint32_t members would
  // swap values without a compile error.
  return Hello{readBE<uint32_t>(payload, 0), readBE<uint32_t>(payload, 4),
               readBE<uint32_t>(payload, 8)};
}

std::optional<FrameAck> parseFrameAck(std::span<const uint8_t> payload) {
  if (payload.size() < wire::kFrameAckMinSize) return std::nullopt;
  return FrameAck{readBE<uint64_t>(payload, 0)};
}

std::optional<Pointer> parsePointer(std::span<const uint8_t> payload) {
  if (payload.size() < wire::kPointerMinSize) return std::nullopt;
  // The two single bytes put nx at offset 2 and ny at 6, ending at 10, the minimum just checked.
  return Pointer{payload[0], payload[1], readFloatBE(payload, 2), readFloatBE(payload, 6)};
}

std::optional<Scroll> parseScroll(std::span<const uint8_t> payload) {
  if (payload.size() < wire::kScrollMinSize) return std::nullopt;
  return Scroll{readFloatBE(payload, 0), readFloatBE(payload, 4)};
}

// Uses the same minimums as the parsers, so a true result for a type that has a parser means that
// parser will not return empty. The two video codes land in the default and give false.
bool isPhoneMessage(uint8_t type, size_t payloadLength) {
  switch (type) {
    case wire::kHello:
      return payloadLength >= wire::kHelloMinSize;
    case wire::kFrameAck:
      return payloadLength >= wire::kFrameAckMinSize;
    case wire::kKeyframeRequest:
      return payloadLength >= wire::kKeyframeRequestMinSize;
    case wire::kPointer:
      return payloadLength >= wire::kPointerMinSize;
    case wire::kScroll:
      return payloadLength >= wire::kScrollMinSize;
    default:
      return false;
  }
}

}  // namespace tavelo
