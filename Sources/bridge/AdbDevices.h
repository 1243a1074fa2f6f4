#pragma once
// Reading what `adb devices` prints. Pure functions, callable anywhere.

#include <string>
#include <string_view>
#include <vector>

namespace tavelo {

// The serial numbers of the phones in the "device" (ready) state, in output
// order. Lines are split at line feeds; fields at spaces, tabs and carriage
// returns (so CRLF output reads like LF output). A line counts when its second
// field is exactly "device"; the header, the daemon's start-up messages and
// phones in any other state (unauthorized, offline, ...) count nothing.
std::vector<std::string> parseAdbDevices(std::string_view output);

// True when `bytes` is well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

}  // namespace tavelo
