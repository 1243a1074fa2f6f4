#include "platform/linux/CompressAnnexB.h"

namespace tavelo::platform::linux {
namespace {

// Index just past the next 00 00 01 at or after `from`, or npos.
size_t nextStart(std::span<const uint8_t> s, size_t from) {
  for (size_t i = from; i + 3 <= s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) return i + 3;
  }
  return std::span<const uint8_t>::extent;
}

constexpr int kSps = 7;
constexpr int kPps = 8;

}  // namespace

std::vector<std::span<const uint8_t>> splitAnnexB(std::span<const uint8_t> stream) {
  std::vector<std::span<const uint8_t>> units;
  size_t begin = nextStart(stream, 0);
  while (begin != std::span<const uint8_t>::extent) {
    size_t next = nextStart(stream, begin);
    size_t end = next == std::span<const uint8_t>::extent ? stream.size() : next - 3;
    // A four-byte start code and trailing_zero_8bits both leave zeros here.
    while (end > begin && stream[end - 1] == 0) --end;
    if (end > begin) units.push_back(stream.subspan(begin, end - begin));
    begin = next;
  }
  return units;
}

LengthPrefixed toLengthPrefixed(std::span<const uint8_t> stream) {
  LengthPrefixed out;
  out.data.reserve(stream.size() + 16);
  for (auto unit : splitAnnexB(stream)) {
    int type = nalType(unit);
    if (type == kSps) {
      out.sps.assign(unit.begin(), unit.end());
    } else if (type == kPps) {
      out.pps.assign(unit.begin(), unit.end());
    } else {
      auto n = static_cast<uint32_t>(unit.size());
      out.data.insert(out.data.end(), {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16),
                                       static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
      out.data.insert(out.data.end(), unit.begin(), unit.end());
    }
  }
  return out;
}

}  // namespace tavelo::platform::linux
