#pragma once
// Cuts a byte stream that arrives in arbitrary chunks into packets. For the
// receiving end of a whole stream (the phone stand-in reading what the computer
// sends; tests reading what a server wrote). The computer's own read loop does not
// use it: it reads exactly the header and then exactly the payload.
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
  // The next whole packet, or empty when more bytes are needed or the reader failed.
  std::optional<Packet> next();
  bool failed() const { return failed_; }
  // Bytes fed but not yet returned in a packet.
  size_t buffered() const { return buffer_.size() - start_; }

 private:
  uint64_t maxPayload_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool failed_ = false;
};

// Every whole packet in `bytes`; a trailing partial packet is left out.
std::vector<Packet> splitPackets(std::span<const uint8_t> bytes);

}  // namespace tavelo
