/*
 * Checks a link's syntax in one pass over its bytes and extracts its scheme. urlScheme() accepts
 * only what isParsableURL() accepts, so a valid scheme before a malformed rest still yields an
 * empty string.
 */
#include "platform/Workspace.h"

#include <cctype>

namespace tavelo::platform {

namespace {

bool isAsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) {
  return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// The end of the scheme (the colon's index), or npos.
size_t schemeEnd(std::string_view text) {
  if (text.empty() || !isAsciiAlpha(text[0])) return std::string_view::npos;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == ':') return i;
    if (!isAsciiAlpha(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') break;
  }
  return std::string_view::npos;
}

bool isUrlCharacter(char c) {
  static constexpr std::string_view kOthers = "-._~:/?#[]@!$&'()*+,;=";
  return isAsciiAlpha(c) || isAsciiDigit(c) || kOthers.find(c) != std::string_view::npos;
}

}  // namespace

bool isParsableURL(std::string_view text) {
  size_t colon = schemeEnd(text);
  if (colon == std::string_view::npos) return false;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: in "a:%4" the percent sign is at 2 and the size is
      // 4, so it is refused.
      if (i + 2 >= text.size()) return false;
      if (!isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) return false;
      i += 2;
    } else if (!isUrlCharacter(c)) {
      return false;
    }
  }
  // Nothing is required after the colon, so "mailto:" alone passes.
  return true;
}

std::string urlScheme(std::string_view text) {
  if (!isParsableURL(text)) return {};
  std::string scheme(text.substr(0, schemeEnd(text)));
  // The cast to unsigned char matters because std::tolower is undefined for negative values other
  // than EOF.
  for (auto& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme;
}

}  // namespace tavelo::platform
