#pragma once
// The one cutter of the phone link's byte stream into packets, for both
// directions: the computer's read loop (StreamServer), the phone stand-in,
// the tests. Bytes may be fed in chunks of any size; missing() says how many
// the next packet still needs, so that a reader that can ask its socket for an
// exact count (the computer's loop) never reads past a packet's end, and the
// next packet stays unread until the one before it was handled.
//
// Not thread-safe; one owner feeds and takes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavelo {

struct Packet {
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  bool operator==(const Packet&) const = default;
};

class PacketReader {
 public:
  // A header announcing more than `maxPayload` bytes puts the reader into the
  // failed state (the default accepts anything the length field can say).
  explicit PacketReader(uint64_t maxPayload = UINT32_MAX) : maxPayload_(maxPayload) {}

  void feed(std::span<const uint8_t> bytes);
  // The next whole packet, or empty when more bytes are needed or the reader
  // failed. A header past the limit fails the reader here, as soon as its
  // five bytes are in.
  std::optional<Packet> next();
  bool failed() const { return failed_; }
  // Bytes fed but not yet returned in a packet.
  size_t buffered() const { return buffer_.size() - start_; }
  // Bytes the first packet not yet returned still lacks: the rest of its
  // header, else the rest of its payload; 0 when it is whole (next() returns
  // it), when its header is past the limit (next() then fails the reader) or
  // when the reader failed.
  size_t missing() const;

 private:
  uint64_t maxPayload_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

// Every whole packet in `bytes`; a trailing partial packet is left out.
std::vector<Packet> splitPackets(std::span<const uint8_t> bytes);

}  // namespace tavelo
