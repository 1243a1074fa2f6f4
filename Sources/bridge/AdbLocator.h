#pragma once
// Where the adb tool is looked for, in order: $ANDROID_HOME/platform-tools/adb,
// $ANDROID_SDK_ROOT/platform-tools/adb (each a plain concatenation with the
// variable's value), ~/Library/Android/sdk/platform-tools/adb,
// /opt/homebrew/bin/adb, /usr/local/bin/adb (the macOS places), then
// ~/Android/Sdk/platform-tools/adb, /usr/bin/adb (the Linux places), then each
// absolute directory of PATH. The first executable file wins.

#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"

namespace tavelo {

// The candidates in search order.
std::vector<std::string> adbCandidates(const platform::Processes& processes);

// The first candidate that is an executable file, or nothing.
std::optional<std::string> findAdb(const platform::Processes& processes);

}  // namespace tavelo
