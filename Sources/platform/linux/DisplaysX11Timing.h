#pragma once
// Mode timings for the virtual monitor's RandR modes: VESA CVT with reduced
// blanking (version 1), which is what `cvt -r` prints and what any link
// without a real monitor behind it can carry at the lowest pixel clock. The
// active width is kept exactly (CVT would round it down to a multiple of 8):
// the monitor's widths come from the phone's aspect and must not change.
// Pure functions.

#include <cstdint>
#include <string>

namespace tavelo::platform::linux {

struct ModeTiming {
  uint16_t width = 0;
  uint16_t height = 0;
  uint32_t dotClockHz = 0;
  uint16_t hSyncStart = 0, hSyncEnd = 0, hTotal = 0;
  uint16_t vSyncStart = 0, vSyncEnd = 0, vTotal = 0;
  // Reduced blanking: +HSync -VSync.
  bool hSyncPositive = true;
  bool vSyncPositive = false;

  double refreshRate() const {
    return hTotal == 0 || vTotal == 0 ? 0.0 : static_cast<double>(dotClockHz) / hTotal / vTotal;
  }
};

// Timings for `width` x `height` pixels at `refreshHz`; width and height of at
// least 8 and at most what fits 16 bits with blanking.
ModeTiming cvtReducedBlanking(int width, int height, double refreshHz);

}  // namespace tavelo::platform::linux
