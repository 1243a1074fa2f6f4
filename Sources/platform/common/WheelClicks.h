#pragma once
// Pixel distances of one wheel to whole wheel clicks, for backends whose
// clients scroll by clicks (X11 clients, on an X server or on Xwayland):
// every `pixelsPerClick` pixels make one click, the rest is kept and added to
// the next distance, so slow scrolling still arrives and nothing is posted
// twice. At most `maxClicks` clicks come out of one distance; what lies
// beyond is dropped, not replayed later. Not thread-safe: the backend's lock
// guards it.

#include <algorithm>
#include <cmath>

namespace tavelo::platform {

// One click per this many pixels (points of a client) of a wheel, in every
// backend that posts clicks, so that a swipe gives the same clicks on X11 and
// on GNOME's Xwayland; and the most clicks one scroll posts.
inline constexpr double kPixelsPerWheelClick = 50.0;
inline constexpr int kMaxWheelClicksPerScroll = 50;

class WheelClicks {
 public:
  WheelClicks(double pixelsPerClick, int maxClicks)
      : pixelsPerClick_(pixelsPerClick), maxClicks_(maxClicks) {}

  // Adds `pixels` (signed) and takes out the whole clicks, signed likewise.
  int take(double pixels) {
    remainder_ += pixels;
    double whole = std::trunc(remainder_ / pixelsPerClick_);
    whole = std::clamp(whole, -static_cast<double>(maxClicks_), static_cast<double>(maxClicks_));
    remainder_ -= whole * pixelsPerClick_;
    if (std::fabs(remainder_) >= pixelsPerClick_)
      remainder_ = std::fmod(remainder_, pixelsPerClick_);
    return static_cast<int>(whole);
  }
  double remainder() const { return remainder_; }
  void reset() { remainder_ = 0; }

 private:
  double pixelsPerClick_;
  int maxClicks_;
  double remainder_ = 0;
};

}  // namespace tavelo::platform
