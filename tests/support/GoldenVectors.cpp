/*
 * Turns the text of a golden-vector file into named vectors and reads values out of them.
 * parseGoldenVectors goes line by line: a vector line opens an entry, and the field and byte lines
 * after it fill the latest one. wireGoldenVectors parses the shared file on first use and keeps
 * the result, which wireGoldenVector searches by name. The accessors convert a field's text only
 * when asked, so a badly written value shows up in the test that reads it.
 */
#include "support/GoldenVectors.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tavelo::testing {
namespace {

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The words are views into the line, so they last only as long as the text behind it.
std::vector<std::string_view> words(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    size_t start = i;
    while (i < line.size() && !std::isspace(static_cast<unsigned char>(line[i]))) ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::vector<uint8_t> bytesFromHex(std::string_view hex) {
  std::vector<uint8_t> out;
  // Holds the first digit of a pair, or -1 between pairs: for 1B it becomes 1, then 1 * 16 + 11 =
  // 27 is stored. Spaces are skipped even inside a pair.
  int high = -1;
  for (char c : hex) {
    if (std::isspace(static_cast<unsigned char>(c))) continue;
    int d = hexDigit(c);
    if (d < 0) throw std::runtime_error("not a hex digit: '" + std::string(1, c) + "'");
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  if (high >= 0) throw std::runtime_error("odd number of hex digits");
  return out;
}

const std::string& GoldenVector::text(const std::string& key) const {
  auto it = fields.find(key);
  if (it == fields.end()) throw std::out_of_range("golden vector " + name + " has no " + key);
  return it->second;
}

uint64_t GoldenVector::number(const std::string& key) const {
  const std::string& t = text(key);
  size_t used = 0;
  // Base 0 lets the prefix choose: 0x10 is 16, and a leading zero means octal, so 010 is 8. The
  // length check then refuses trailing text, as in 12ab.
  uint64_t v = std::stoull(t, &used, 0);
  if (used != t.size()) throw std::runtime_error(name + ": " + key + " is not a number: " + t);
  return v;
}

float GoldenVector::real(const std::string& key) const { return std::stof(text(key)); }

std::vector<uint8_t> GoldenVector::hex(const std::string& key) const {
  return bytesFromHex(text(key));
}

std::vector<uint8_t> GoldenVector::payload() const {
  if (bytes.size() < 5) return {};
  return std::vector<uint8_t>(bytes.begin() + 5, bytes.end());
}

std::vector<GoldenVector> parseGoldenVectors(std::string_view text) {
  std::vector<GoldenVector> out;
  int lineNo = 0;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // Counted before blank and comment lines are skipped, so an error gives the line's number in
    // the text.
    ++lineNo;
    if (size_t hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
    line = trim(line);
    if (line.empty()) continue;
    auto fail = [&](const std::string& why) {
      throw std::runtime_error("golden vectors line " + std::to_string(lineNo) + ": " + why);
    };
    auto w = words(line);
    if (w[0] == "vector") {
      if (w.size() != 2) fail("expected \"vector NAME\"");
      out.push_back(GoldenVector{std::string(w[1]), {}, {}});
      continue;
    }
    if (out.empty()) fail("data before the first vector");
    // Fetched anew for each line, since a push_back may move the vectors.
    GoldenVector& v = out.back();
    if (line.find('=') != std::string_view::npos) {
      for (auto word : w) {
        // Only the first = splits: a=b=c stores b=c under a, and a= stores an empty text. A
        // repeated key keeps its last value.
        size_t eq = word.find('=');
        if (eq == std::string_view::npos || eq == 0)
          fail("expected key=value, got " + std::string(word));
        v.fields[std::string(word.substr(0, eq))] = std::string(word.substr(eq + 1));
      }
      continue;
    }
    for (auto word : w) {
      if (word.size() != 2) fail("byte words are two hex digits, got " + std::string(word));
      try {
        auto b = bytesFromHex(word);
        v.bytes.insert(v.bytes.end(), b.begin(), b.end());
      } catch (const std::runtime_error& e) {
        // Throws the digit error again with the line number in front.
        fail(e.what());
      }
    }
  }
  return out;
}

std::string wireGoldenVectorPath() {
  // This file sits in tests/support/; the vectors in tests/link/golden/.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "link" / "golden" /
          "wire_vectors.txt")
      .string();
}

const std::vector<GoldenVector>& wireGoldenVectors() {
  // If reading or parsing throws, the static stays uninitialised and the next call tries again.
  static const std::vector<GoldenVector> vectors = [] {
    std::ifstream in(wireGoldenVectorPath());
    if (!in) throw std::runtime_error("cannot open " + wireGoldenVectorPath());
    std::stringstream ss;
    ss << in.rdbuf();
    return parseGoldenVectors(ss.str());
  }();
  return vectors;
}

const GoldenVector& wireGoldenVector(const std::string& name) {
  for (const auto& v : wireGoldenVectors())
    if (v.name == name) return v;
  throw std::out_of_range("no golden vector named " + name);
}

}  // namespace tavelo::testing
