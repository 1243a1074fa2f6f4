#pragma once
// Reads the wire protocol's golden-vector file (tests/link/golden/wire_vectors.txt;
// its header comment describes the format). Both the server's tests and the
// phone stand-in's tests check their codec against the same bytes.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::testing {

struct GoldenVector {
  std::string name;
  std::map<std::string, std::string> fields;
  std::vector<uint8_t> bytes;  // header then payload, as on the wire

  bool has(const std::string& key) const { return fields.count(key) != 0; }
  // The field's text; throws std::out_of_range when it is missing, so a typo in
  // a test fails loudly.
  const std::string& text(const std::string& key) const;
  // The field as an unsigned integer (decimal, or hex with 0x).
  uint64_t number(const std::string& key) const;
  // The field as a float.
  float real(const std::string& key) const;
  // The field as hex bytes ("" is empty).
  std::vector<uint8_t> hex(const std::string& key) const;
  // Bytes after the five-byte header.
  std::vector<uint8_t> payload() const;
};

// Parses the text of a golden file; throws std::runtime_error naming the line
// of a malformed entry.
std::vector<GoldenVector> parseGoldenVectors(std::string_view text);

// The shared file, loaded once per process.
const std::vector<GoldenVector>& wireGoldenVectors();
// One vector of the shared file by name; throws when there is none.
const GoldenVector& wireGoldenVector(const std::string& name);

// Absolute path of the shared file.
std::string wireGoldenVectorPath();

// Hex text ("0a1B ff") to bytes; throws std::runtime_error on an odd digit
// count or a non-hex character.
std::vector<uint8_t> bytesFromHex(std::string_view hex);

}  // namespace tavelo::testing
