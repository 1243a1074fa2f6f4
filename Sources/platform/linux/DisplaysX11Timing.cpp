/*
 * Computes a complete mode timing from a size and a refresh rate, with no state and no calls to
 * the server. Horizontal blanking is fixed, vertical blanking grows with the refresh rate, and the
 * pixel clock follows from the two totals.
 */
#include "platform/linux/DisplaysX11Timing.h"

#include <algorithm>
#include <cmath>

namespace tavelo::platform::linux {
namespace {

// CVT 1.1 reduced-blanking constants.
constexpr double kMinVBlankMicros = 460.0;
constexpr int kHBlank = 160;
constexpr int kHSync = 32;
constexpr int kHFrontPorch = 48;
constexpr int kVFrontPorch = 3;
constexpr int kMinVBackPorch = 6;
constexpr double kClockStepMHz = 0.25;

// The vertical sync width encodes the aspect ratio; anything that is not one
// of the standard ratios (a phone's is not) uses 10 lines.
int vSyncLines(int width, int height) {
  // Cross-multiplied integers make the test exact: 1366x768 is not 16:9, as 12294 differs from
  // 12288, and gets 10 lines.
  auto is = [&](int a, int b) { return width * b == height * a; };
  if (is(4, 3)) return 4;
  if (is(16, 9)) return 5;
  if (is(16, 10)) return 6;
  if (is(5, 4) || is(15, 9)) return 7;
  return 10;
}

}  // namespace

ModeTiming cvtReducedBlanking(int width, int height, double refreshHz) {
  ModeTiming t;
  int vSync = vSyncLines(width, height);
  // Estimated line time in microseconds. For 1920x1080 at 60 Hz it is about 15.006, so 460
  // microseconds of blanking take 30 + 1 = 31 lines and vTotal is 1111.
  double hPeriodEstimate = (1e6 / refreshHz - kMinVBlankMicros) / height;
  int vbiLines = static_cast<int>(std::floor(kMinVBlankMicros / hPeriodEstimate)) + 1;
  vbiLines = std::max(vbiLines, kVFrontPorch + vSync + kMinVBackPorch);
  int vTotal = height + vbiLines;
  int hTotal = width + kHBlank;
  // Rounds down to a 0.25 MHz step, so the real rate can fall slightly short: 60 * 1111 * 2080
  // gives 138.65, kept as 138.5 MHz, or about 59.93 Hz.
  double clockMHz = kClockStepMHz * std::floor(refreshHz * vTotal * hTotal / 1e6 / kClockStepMHz);

  t.width = static_cast<uint16_t>(width);
  t.height = static_cast<uint16_t>(height);
  t.dotClockHz = static_cast<uint32_t>(std::llround(clockMHz * 1e6));
  t.hSyncStart = static_cast<uint16_t>(width + kHFrontPorch);
  t.hSyncEnd = static_cast<uint16_t>(t.hSyncStart + kHSync);
  t.hTotal = static_cast<uint16_t>(hTotal);
  t.vSyncStart = static_cast<uint16_t>(height + kVFrontPorch);
  t.vSyncEnd = static_cast<uint16_t>(t.vSyncStart + vSync);
  t.vTotal = static_cast<uint16_t>(vTotal);
  return t;
}

}  // namespace tavelo::platform::linux
