#include "Probe.h"

#include <chrono>
#include <random>
#include <thread>

#include "phone/lib/PhoneClient.h"

namespace tavelo::bench {

namespace {

// Saturated colours far apart from one another.
const uint32_t kColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff};
// A decoded colour within this of the painted one counts as arrived.
constexpr int kTolerance = 48;

phone::Rgb rgbOf(uint32_t c) {
  return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
}

}  // namespace

void ColourProbe::onPicture(const phone::Picture& picture, uint64_t decodedAtNanos) {
  ++pictures_;
  std::lock_guard guard(lock_);
  if (!armed_) {
    seen_.notify_all();
    return;
  }
  phone::Rgb c = picture.meanRgb(picture.width / 2, picture.height / 2, 2);
  if (phone::colourDistance(c, target_) > kTolerance) return;
  // A late picture of an earlier change of the same colour is not this one.
  if (decodedAtNanos < t0_) return;
  armed_ = false;
  t1_ = decodedAtNanos;
  captureTS_ = picture.captureTS;
  decodeNanos_ = picture.decodeNanos;
  receivedAt_ = picture.receivedAtNanos;
  seen_.notify_all();
}

bool ColourProbe::waitFirstPicture(double timeoutSeconds) {
  std::unique_lock guard(lock_);
  return seen_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                        [&] { return pictures_ > 0; });
}

std::vector<ChangeSample> ColourProbe::measure(Canvas& window, int width, int height, int changes,
                                               double timeoutSeconds, int* missed, Scene scene) {
  std::vector<ChangeSample> out;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause(30, 60);
  int lost = 0;
  for (int i = 0; i < changes; ++i) {
    uint32_t colour = kColours[i % std::size(kColours)];
    {
      std::lock_guard guard(lock_);
      target_ = rgbOf(colour);
      armed_ = true;
      t0_ = UINT64_MAX;
    }
    uint64_t committed = 0;
    window.onCommitted = [&](uint64_t at) {
      std::lock_guard g(lock_);
      t0_ = at;
      committed = at;
    };
    if (scene == Scene::full) {
      window.fill(colour);
    } else {
      window.fillRect(width / 2 - 160, height / 2 - 12, 320, 24, colour);
    }
    window.onCommitted = nullptr;
    // The fill returns once the server has drawn the change (a round trip):
    // from here on a capture can see it. A Wayland window said when.
    uint64_t t0 = committed != 0 ? committed : phone::steadyNanos();
    std::unique_lock guard(lock_);
    t0_ = t0;
    bool arrived = seen_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                                  [&] { return !armed_; });
    if (arrived) {
      ChangeSample s;
      s.g2gMs = static_cast<double>(t1_ - t0) / 1e6;
      if (captureStamps_ && captureTS_ + 2'000'000 >= t0 && captureTS_ <= t1_) {
        // A capture may start between the server's drawing and the fill's
        // reply: no wait at all.
        s.captureWaitMs = captureTS_ > t0 ? static_cast<double>(captureTS_ - t0) / 1e6 : 0.0;
        s.afterCaptureMs = static_cast<double>(t1_ - captureTS_) / 1e6;
        s.captureNs = captureTS_;
        s.receivedNs = receivedAt_;
        if (receivedAt_ >= captureTS_) {
          s.toPhoneMs = static_cast<double>(receivedAt_ - captureTS_) / 1e6;
        }
      }
      s.decodeMs = static_cast<double>(decodeNanos_) / 1e6;
      out.push_back(s);
    } else {
      armed_ = false;
      ++lost;
    }
    guard.unlock();
    // Off the beat of any capture tick, so changes land at every phase of it.
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
  if (missed != nullptr) *missed = lost;
  return out;
}

int animate(Canvas& window, int width, int height, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  int paints = 0;
  const int bars = 8;
  int barWidth = std::max(1, width / bars);
  auto start = std::chrono::steady_clock::now();
  // 120 paints a second: a new picture is always waiting for a 60 Hz pipeline.
  const auto interval = std::chrono::microseconds(8333);
  while (std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_until(start + paints * interval);
    // Bars that slide and change colour: every pixel row changes each paint.
    int shift = (paints * 24) % (barWidth * 2);
    std::vector<ColouredRect> picture;
    for (int b = -1; b <= bars; ++b) {
      uint32_t colour = kColours[(b + paints / 8 + 6) % std::size(kColours)];
      picture.push_back({b * barWidth + shift - barWidth, 0, barWidth, height, colour});
    }
    window.fillRects(picture);
    ++paints;
  }
  return paints;
}

}  // namespace tavelo::bench
