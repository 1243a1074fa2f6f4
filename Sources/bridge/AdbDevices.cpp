/*
 * Two independent scanners that keep no state between calls. The device parser cuts the output
 * into lines and has a small tokenizer pull out just the two fields it compares, while the UTF-8
 * check decodes each sequence to its code point and judges the number.
 */
#include "bridge/AdbDevices.h"

#include <cstdint>

namespace tavelo {

namespace {

bool isFieldSeparator(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The first two fields of a line; fewer when the line has fewer.
std::vector<std::string_view> firstTwoFields(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t i = 0;
  while (i < line.size() && fields.size() < 2) {
    while (i < line.size() && isFieldSeparator(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !isFieldSeparator(line[i])) ++i;
    if (i > start) fields.push_back(line.substr(start, i - start));
  }
  return fields;
}

}  // namespace

std::vector<std::string> parseAdbDevices(std::string_view output) {
  std::vector<std::string> serials;
  size_t start = 0;
  // At start == size the last line is empty and yields no fields; end + 1 then passes size and
  // ends the loop, so empty output gives an empty list.
  while (start <= output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string_view::npos) end = output.size();
    auto fields = firstTwoFields(output.substr(start, end - start));
    if (fields.size() == 2 && fields[1] == "device") serials.emplace_back(fields[0]);
    start = end + 1;
  }
  return serials;
}

bool isValidUtf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size()) {
    auto c = static_cast<unsigned char>(bytes[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t length;
    uint32_t codePoint;
    if ((c & 0xE0) == 0xC0) {
      length = 2;
      codePoint = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3;
      codePoint = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4;
      codePoint = c & 0x07;
    } else {
      return false;
    }
    // Keeps bytes[i + k] below in range: E2 82 at the end has 2 bytes left of 3 and fails here.
    if (bytes.size() - i < length) return false;
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (next & 0x3F);
    }
    // Indexed by length. E2 82 AC gives 0x2, 0x82, then 0x20AC, which passes 0x800; C0 80 gives 0,
    // below 0x80, and is refused as overlong.
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (codePoint < kSmallest[length] || codePoint > 0x10FFFF ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
      return false;
    }
    i += length;
  }
  return true;
}

}  // namespace tavelo
