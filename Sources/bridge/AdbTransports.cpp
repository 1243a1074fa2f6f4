#include "bridge/AdbTransports.h"

namespace tavelo {

namespace {

constexpr std::string_view kServicePrefix = "adb-";

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

bool isNetworkSerial(std::string_view serial) {
  return serial.find(':') != std::string_view::npos || serial.ends_with("._tcp");
}

std::optional<std::string> serialInServiceName(std::string_view serial) {
  if (!serial.starts_with(kServicePrefix) || !serial.ends_with("._tcp")) return std::nullopt;
  std::string_view name = serial.substr(0, serial.find('.'));
  // The service's own id follows the last dash; a phone's serial may hold dashes.
  size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || dash <= kServicePrefix.size()) return std::nullopt;
  return std::string(name.substr(kServicePrefix.size(), dash - kServicePrefix.size()));
}

std::optional<std::string> serialFromGetprop(std::string_view output) {
  size_t start = 0;
  while (start < output.size() && isSpace(output[start])) ++start;
  size_t end = output.size();
  while (end > start && isSpace(output[end - 1])) --end;
  std::string_view value = output.substr(start, end - start);
  // One word: anything else is adb's complaint, not a serial.
  if (value.empty()) return std::nullopt;
  for (char c : value)
    if (isSpace(c)) return std::nullopt;
  return std::string(value);
}

}  // namespace tavelo
