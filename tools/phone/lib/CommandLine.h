#pragma once
// The stand-in program's command line, parsed into settings. Pure.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "phone/lib/TouchScript.h"

namespace tavelo::phone {

struct CommandLine {
  std::string host = "127.0.0.1";
  uint16_t port = 27183;
  uint32_t version = 3;
  uint32_t width = 1080;
  uint32_t height = 2400;
  std::string snapshotDir;      // empty: no PNG files
  double snapshotEvery = 1.0;   // seconds between latest.png rewrites
  double statsEvery = 1.0;      // seconds between figure lines; 0: none
  double duration = 0;          // seconds; 0: until interrupted or closed
  int frames = 0;               // stop after this many decoded pictures; 0: no limit
  double keyframeEvery = 0;     // seconds between keyframe requests; 0: none
  std::vector<Gesture> script;  // played once the first picture is decoded
  bool window = false;
  bool noAck = false;
  bool help = false;
};

// Empty with `error` set when an option is unknown or its value is bad.
std::optional<CommandLine> parseCommandLine(const std::vector<std::string>& args,
                                            std::string* error);

extern const char* const kUsage;

}  // namespace tavelo::phone
