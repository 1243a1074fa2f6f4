/*
 * Computes the size and menu text of the presets from the monitor's aspect.
 */
#include <cmath>

#include "monitor/VirtualScreen.h"

namespace tavelo {

// Rounds half the width and then doubles it: aspect 2.17 at height 540 gives 585.9, rounded to
// 586, so 1172.
int64_t VirtualScreen::modeWidth(double aspect, int64_t height) {
  // std::round takes halves away from zero.
  return 2 * static_cast<int64_t>(std::round(aspect * static_cast<double>(height) * 0.5));
}

std::string VirtualScreen::Preset::title() const {
  return name + " (" + std::to_string(width) + "\u00D7" + std::to_string(height) + ")";
}

std::vector<VirtualScreen::Preset> VirtualScreen::Preset::table(double aspect) {
  return {
      {"besar", "Teks besar", modeWidth(aspect, 540), 540, true},
      {"seimbang", "Seimbang", modeWidth(aspect, 720), 720, true},
      {"luas", "Luas, teks kecil", modeWidth(aspect, 1080), 1080, false},
  };
}

}  // namespace tavelo
