#pragma once
// The phone page as a pipeline of the benchmark: headless Chromium shows
// Tavelo's stream through the page (WebCodecs), and the page's decoder
// output times are put on this machine's steady clock, so that a colour
// painted at t0 and the first picture output showing it give glass to glass
// through the page, as ColourProbe gives it for the stand-in.
//
// One thread (the owner's); the browser is driven over its DevTools pipe.

#include <memory>
#include <string>
#include <vector>

#include "Probe.h"

namespace tavelo::testing {
class HeadlessChromium;
}

namespace tavelo::bench {

class PagePipeline {
 public:
  PagePipeline();
  ~PagePipeline();

  // Opens http://localhost:27184/ with a 2340x1080 screen and taps start;
  // empty on success.
  std::string start();
  // Waits until the page has output a picture.
  bool waitFirstPicture(double timeoutSeconds);
  // As ColourProbe::measure, through the page.
  std::vector<ChangeSample> measure(testing::XTestWindow& window, int changes,
                                    double timeoutSeconds, int* missed);
  // Pictures the page's decoder has output so far.
  uint64_t pictures();
  // How far the page's clock was known from the steady clock (half the best
  // round trip), in ms.
  double clockUncertaintyMs() const { return uncertaintyMs_; }

 private:
  bool syncClock();

  std::unique_ptr<testing::HeadlessChromium> browser_;
  double offsetMs_ = 0;  // steady ms = page ms + offset
  double uncertaintyMs_ = 0;
};

}  // namespace tavelo::bench
