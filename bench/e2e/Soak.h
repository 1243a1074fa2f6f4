#pragma once
// The long soak: connect/disconnect cycles, then a stream of a moving picture
// for minutes, watching Tavelo's RSS; at the end Tavelo quits, and a build
// with LeakSanitizer (TAVELO_BINARY_OVERRIDE pointing at it) reports leaks in
// its output, which the soak reads.

#include <string>

namespace tavelo::testing {
class HeadlessXorg;
}

namespace tavelo::bench {

struct SoakResult {
  std::string error;
  int cycles = 0;
  double minutes = 0;
  double rssStartMb = 0;  // after the cycles, at the start of the stream
  double rssEndMb = 0;
  double rssMaxMb = 0;
  bool leakReport = false;  // LeakSanitizer found leaks
  int exitCode = 0;
};

SoakResult runSoak(const testing::HeadlessXorg& xorg, int cycles, double minutes);

}  // namespace tavelo::bench
