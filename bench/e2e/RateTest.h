#pragma once
// The stream's rate on the cable: Tavelo at its default bitrate, a still
// screen for 30 s, then 20 s of a busy desktop (text typed in several places,
// a window dragged), then 20 s of full-monitor noise, every frame packet's
// size and arrival time recorded at the phone's end. Per phase: the most bits
// in any 1 s window against the setting, and the biggest frame (the stream's
// first keyframe aside) against the phase's average frame. Tavelo writes
// each frame's kind and quantiser (TAVELO_RATE_LOG, video/RateLog.h): per
// phase, the quantisers its changes got and what its refinements cost.

#include <string>
#include <vector>

namespace tavelo::testing {
class HeadlessXorg;
}

namespace tavelo::bench {

struct RatePhase {
  std::string name;
  int frames = 0;
  double seconds = 0;
  double meanMbps = 0;
  double maxWindowMbps = 0;  // over any 1 s window
  double meanFrameKb = 0;
  double maxFrameKb = 0;
  bool maxIsKeyframe = false;
  // From Tavelo's own log, by capture time; -1 where the phase had none.
  int changeQpP50 = -1;
  int changeQpMax = -1;
  int lastQp = -1;  // of the phase's last frame: where a still picture ends
  int refinements = 0;
  double biggestRefineKb = 0;
  double biggestChangeKb = 0;
};

struct RateResult {
  std::string error;
  double settingMbps = 24;
  double firstKeyframeKb = 0;
  std::vector<RatePhase> phases;
};

RateResult runRateTest(const testing::HeadlessXorg& xorg, const std::vector<int>& cpus,
                       double idleSeconds = 30, double busySeconds = 20, double noiseSeconds = 20);

}  // namespace tavelo::bench
