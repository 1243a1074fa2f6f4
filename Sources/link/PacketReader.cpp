#include "link/PacketReader.h"

#include "link/Wire.h"

namespace tavelo {

void PacketReader::feed(std::span<const uint8_t> bytes) {
  // Drop what was consumed before growing, so the buffer holds at most one
  // partial packet plus the new chunk.
  if (start_ > 0) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(start_));
    start_ = 0;
  }
  buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
}

std::optional<Packet> PacketReader::next() {
  if (failed_) return std::nullopt;
  std::span<const uint8_t> rest(buffer_.data() + start_, buffer_.size() - start_);
  if (rest.size() < wire::kHeaderSize) return std::nullopt;
  uint32_t length = readBE<uint32_t>(rest, 1);
  if (length > maxPayload_) {
    failed_ = true;
    return std::nullopt;
  }
  if (rest.size() - wire::kHeaderSize < length) return std::nullopt;
  Packet p;
  p.type = rest[0];
  auto payload = rest.subspan(wire::kHeaderSize, length);
  p.payload.assign(payload.begin(), payload.end());
  start_ += wire::kHeaderSize + length;
  return p;
}

size_t PacketReader::missing() const {
  if (failed_) return 0;
  size_t have = buffered();
  if (have < wire::kHeaderSize) return wire::kHeaderSize - have;
  uint32_t length = readBE<uint32_t>(std::span<const uint8_t>(buffer_).subspan(start_), 1);
  // Past the limit nothing more is worth reading: next() fails the reader.
  if (length > maxPayload_) return 0;
  uint64_t whole = wire::kHeaderSize + uint64_t{length};
  return have >= whole ? 0 : static_cast<size_t>(whole - have);
}

std::vector<Packet> splitPackets(std::span<const uint8_t> bytes) {
  PacketReader reader;
  reader.feed(bytes);
  std::vector<Packet> out;
  while (auto p = reader.next()) out.push_back(std::move(*p));
  return out;
}

}  // namespace tavelo
