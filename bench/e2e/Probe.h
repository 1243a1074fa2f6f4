#pragma once
// Glass-to-glass measurement: a client paints a colour at t0 (the server
// has taken it when the paint call returns, see Canvas.h), and the receiving side reports
// the first decoded picture showing it at t1, both on this machine's steady
// clock. Works for any pipeline that hands decoded pictures to onPicture().
//
// onPicture() runs on the pipeline's receiving thread; the measuring calls
// run on the owner's thread.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "Canvas.h"
#include "phone/lib/Picture.h"

namespace tavelo::bench {

struct ChangeSample {
  double g2gMs = 0;            // t1 - t0
  double captureWaitMs = -1;   // capture timestamp - t0, when the picture carries one
  double afterCaptureMs = -1;  // t1 - capture timestamp
  double toPhoneMs = -1;       // capture timestamp to the frame packet arriving whole
  double decodeMs = -1;        // time the decoder took for that picture
  uint64_t captureNs = 0;      // the picture's capture stamp, when it carries one
  uint64_t receivedNs = 0;     // when its frame packet had arrived whole
};

class ColourProbe {
 public:
  // Pictures carry Tavelo's capture timestamps (steady-clock ns) or not.
  explicit ColourProbe(bool captureStamps) : captureStamps_(captureStamps) {}

  void onPicture(const phone::Picture& picture, uint64_t decodedAtNanos);

  // What one change paints: the whole window, or an ordinary desktop change
  // (a line of text's worth, 320x24 pixels, at the centre).
  enum class Scene { full, small };

  // Paints `changes` colour changes into `window`, waiting up to
  // `timeoutSeconds` for each to arrive; changes that never arrive are
  // counted in `missed`. `width` x `height` is the window's size.
  std::vector<ChangeSample> measure(Canvas& window, int width, int height, int changes,
                                    double timeoutSeconds, int* missed, Scene scene = Scene::full);
  // Waits until any picture has been decoded.
  bool waitFirstPicture(double timeoutSeconds);
  uint64_t pictures() const { return pictures_; }

 private:
  const bool captureStamps_;
  std::mutex lock_;
  std::condition_variable seen_;
  bool armed_ = false;
  phone::Rgb target_;
  uint64_t t0_ = 0;  // when the change was drawn; pictures decoded before it are stale
  uint64_t t1_ = 0;
  uint64_t captureTS_ = 0;
  uint64_t decodeNanos_ = 0;
  uint64_t receivedAt_ = 0;
  std::atomic<uint64_t> pictures_{0};
};

// Paints a full-window moving pattern as fast as the server takes it for
// `seconds`; returns how many paints were made.
int animate(Canvas& window, int width, int height, double seconds);

}  // namespace tavelo::bench
