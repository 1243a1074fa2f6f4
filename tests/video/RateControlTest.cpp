// The rate control in simulated time, against an encoder model whose true
// cost per unit of activity may differ from the controller's prior (and
// change under it): the bounds every scenario keeps (any 1 s window within
// 1.5x the bitrate, no frame but the first keyframe above four times the
// phase's mean frame, refinements included, as the benchmark measures it;
// nothing finer than the steady quantiser), and what each scenario is about
// (a still screen refined, a burst after idle, noise after text, noise with
// pauses, a window appearing among typed text).
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "video/RateControl.h"

namespace tavelo {
namespace {

constexpr int64_t kBitrate = 24'000'000;
constexpr double kFps = 60;
constexpr double kFull = 120e6;  // activity of a whole desktop picture

struct Coded {
  double time;
  FrameKind kind;
  int quantizer;
  double bytes;
};

// What the screen does in one frame period: nothing, or a change of this
// activity; `truth` is what a unit of activity really costs at quantiser 30,
// and `recode` how little of a coarse picture of it helps to code it finer:
// re-coding it at a finer quantiser costs the whole picture there less
// (1 - recode) of the coarse one (x264 ultrafast, measured: little for
// desktop text, most for noise, whose coarse reconstruction predicts little
// of the finer one).
struct Period {
  double activity = 0;  // 0: nothing changed
  double truth = RateControl::kIntraPrior;
  double recode = 0.1;
};

// Frame periods of quiet before the pump refines (its 75 ms).
constexpr int kQuietPeriods = 5;

struct Stream {
  std::vector<Coded> frames;
  int held = 0;
  bool refinedAtEnd = true;  // nothing left to refine when it ended
};

// Drives the controller as the frame pump and the encoder do: a keyframe
// first, each change planned (and retried every period while held back),
// refinements once nothing has changed for a while, one a period.
Stream simulate(const std::vector<Period>& periods) {
  RateControl rate(kBitrate, kFps);
  Stream run;
  double now = 100;
  int coarsest = 0;      // the quantiser the coarse part was coded at; 0: none
  double unrefined = 0;  // the coarse part's activity
  Period content;        // what the coarse part is made of
  auto code = [&](FrameKind kind, double activity, const Period& what) {
    FramePlan plan = rate.plan(now, kind, activity);
    if (!plan.encode) return false;
    int q = plan.quantizer;
    double factor = RateControl::sizeFactor(q);
    // Coded finer than the coarse part, a frame re-codes that part at the
    // finer quantiser: a refinement is nothing else, and a change also
    // codes the difference to the coarse reconstruction there. From the
    // coarsest quantisers a step of less than five stays within the finer
    // one's dead zone: x264 skips nearly all of it.
    double bytes = 0;
    bool skipped = coarsest >= 46 && q > coarsest - 5;
    if (kind != FrameKind::key && coarsest > 0 && q < coarsest) {
      double coarse = RateControl::sizeFactor(coarsest);
      // What a change covers it codes anew.
      double kept = kind == FrameKind::change ? std::max(unrefined - activity, 0.0) : unrefined;
      bytes = content.truth * kept * (factor - (1 - content.recode) * coarse);
      if (skipped) {
        bytes *= 0.05;
      } else {
        coarsest = q;
      }
    }
    if (kind == FrameKind::key) {
      coarsest = 0;
      unrefined = 0;
    }
    if (kind != FrameKind::refine) {
      bytes += what.truth * activity * factor;
      if (q > RateControl::kSteadyQuantizer) {
        // The biggest coarse part says what the coarse part is made of.
        if (activity >= unrefined) content = what;
        unrefined = std::max(unrefined, activity);
        coarsest = std::max(coarsest, q);
      }
    }
    if (coarsest <= RateControl::kSteadyQuantizer) {
      coarsest = 0;
      unrefined = 0;
    }
    bytes = std::max(bytes, 100.0);
    rate.coded(plan.ticket, static_cast<size_t>(bytes));
    run.frames.push_back({now, kind, plan.quantizer, bytes});
    return true;
  };
  code(FrameKind::key, kFull, Period{});
  Period pending;
  int quiet = 0;
  for (const Period& p : periods) {
    now += 1 / kFps;
    if (p.activity > 0) pending = p;
    if (pending.activity > 0) {
      quiet = 0;
      if (code(FrameKind::change, pending.activity, pending)) {
        pending.activity = 0;
      } else {
        ++run.held;
      }
    } else if (++quiet >= kQuietPeriods && rate.wantsRefinement()) {
      code(FrameKind::refine, 0, content);
    }
  }
  run.refinedAtEnd = !rate.wantsRefinement();
  return run;
}

std::vector<Period> repeat(int count, Period p) { return std::vector<Period>(count, p); }
std::vector<Period> alternate(int count, Period a, Period b) {
  std::vector<Period> out;
  for (int i = 0; i < count; ++i) out.push_back(i % 2 ? b : a);
  return out;
}
std::vector<Period> operator+(std::vector<Period> a, const std::vector<Period>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

double maxWindowBits(const Stream& run) {
  double most = 0;
  std::deque<const Coded*> window;
  double sum = 0;
  for (const Coded& f : run.frames) {
    window.push_back(&f);
    sum += f.bytes;
    while (window.front()->time <= f.time - 1.0) {
      sum -= window.front()->bytes;
      window.pop_front();
    }
    most = std::max(most, sum * 8);
  }
  return most;
}

struct Scenario {
  std::string name;
  std::vector<Period> periods;
  std::function<void(const Stream&)> about;
  // Where the last phase begins, in seconds: the four-times-the-mean rule is
  // the phase's, as the benchmark measures it.
  double lastPhase = 0;
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const char* kindName(FrameKind kind) {
  switch (kind) {
    case FrameKind::key:
      return "keyframe";
    case FrameKind::change:
      return "change";
    case FrameKind::refine:
      return "refinement";
  }
  return "?";
}

class RateControlScenarios : public ::testing::TestWithParam<Scenario> {};

TEST_P(RateControlScenarios, KeepTheBoundsAndDoWhatTheScenarioIsAbout) {
  const Scenario& s = GetParam();
  Stream run = simulate(s.periods);
  ASSERT_FALSE(run.frames.empty());
  EXPECT_EQ(run.frames.front().kind, FrameKind::key);

  EXPECT_LE(maxWindowBits(run), 1.5 * kBitrate) << "bits in some 1 s window";
  double changeBytes = 0;
  int changes = 0;
  for (const Coded& f : run.frames) {
    EXPECT_GE(f.quantizer, RateControl::kSteadyQuantizer) << "at " << f.time;
    EXPECT_LE(f.quantizer, RateControl::kMaxQuantizer);
    if (f.kind == FrameKind::change) {
      changeBytes += f.bytes;
      ++changes;
    }
  }
  // The phase's mean frame over all its frames, as the benchmark counts.
  double start = run.frames.front().time + s.lastPhase;
  double mean = 0;
  int inPhase = 0;
  for (size_t i = 1; i < run.frames.size(); ++i) {
    if (run.frames[i].time < start) continue;
    mean += run.frames[i].bytes;
    ++inPhase;
  }
  mean /= std::max(inPhase, 1);
  if (changes >= 30 && inPhase >= 30) {
    for (size_t i = 1; i < run.frames.size(); ++i) {
      if (run.frames[i].time < start) continue;
      EXPECT_LE(run.frames[i].bytes, 4 * mean)
          << "frame " << i << " (" << kindName(run.frames[i].kind) << ", quantiser "
          << run.frames[i].quantizer << ") at " << run.frames[i].time - run.frames.front().time
          << " s against a mean of " << mean;
    }
  }
  s.about(run);
}

int count(const Stream& run, FrameKind kind) {
  return static_cast<int>(std::count_if(run.frames.begin(), run.frames.end(),
                                        [&](const Coded& f) { return f.kind == kind; }));
}

const Period kStill{};
// A full change every frame that predicted coding makes cheap (a scroll, a
// video), and one that nothing makes cheap.
const Period kFullChange{kFull, RateControl::kIntraPrior / 3};
const Period kNoise{3.6 * kFull, 1.5 * RateControl::kIntraPrior, 0.7};
const Period kTyping{kFull / 500};
// A 600x400 window appearing (or jumping) among typed text: about six typed
// frames' worth.
const Period kWindow{kFull / 80};

// Noise drawn 30 times a second, about 100 kB a picture at the coarsest
// quantiser as x264 makes of the benchmark's, capture catching every other
// picture half drawn, with a pause now and then (the drawing client late)
// long enough for the pump to refine; then it stops.
const Period kDrawnNoise{kFull, RateControl::kIntraPrior, 0.7};
const Period kHalfDrawnNoise{kFull / 2, RateControl::kIntraPrior, 0.7};
std::vector<Period> noiseWithPauses(int seconds) {
  std::vector<Period> out;
  for (int i = 0; i < seconds; ++i) {
    for (int f = 0; f < 48; ++f) out.push_back(f % 2 ? kHalfDrawnNoise : kDrawnNoise);
    for (int f = 0; f < 12; ++f) out.push_back(kStill);
  }
  return out + repeat(18, kStill);
}

// Typing every frame with a window appearing every two seconds.
std::vector<Period> typingWithWindows(int seconds) {
  std::vector<Period> out;
  for (int i = 0; i < seconds * 60; ++i) out.push_back(i % 120 == 60 ? kWindow : kTyping);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Table, RateControlScenarios,
    ::testing::Values(
        Scenario{"StillScreenIsRefinedToTheSteadyQuantiserWithinTwelveFrames", repeat(120, kStill),
                 [](const Stream& run) {
                   EXPECT_TRUE(run.refinedAtEnd);
                   const Coded& last = run.frames.back();
                   EXPECT_EQ(last.quantizer, RateControl::kSteadyQuantizer);
                   EXPECT_LE(last.time - run.frames.front().time, 0.2) << "refined by";
                   EXPECT_LE(count(run, FrameKind::refine), 4) << "a few refinements";
                 }},
        Scenario{"SmallChangesAreCodedAtTheSteadyQuantiserAndNeverFiner",
                 repeat(30, kStill) + repeat(300, kTyping),
                 [](const Stream& run) {
                   for (const Coded& f : run.frames) {
                     if (f.kind == FrameKind::change) {
                       EXPECT_EQ(f.quantizer, RateControl::kSteadyQuantizer);
                     }
                   }
                 }},
        Scenario{"FullChangesEveryFrameStayWithinTheBound", repeat(1200, kFullChange),
                 [](const Stream& run) {
                   // Most periods still get a frame: the bound is kept by
                   // the quantiser, not by dropping the picture.
                   EXPECT_GE(count(run, FrameKind::change), 1100);
                 }},
        Scenario{"NoiseIsHeldBackRatherThanBursting", repeat(1200, kNoise),
                 [](const Stream& run) {
                   EXPECT_GT(run.held, 0);
                   EXPECT_GE(count(run, FrameKind::change), 100) << "the picture still moves";
                 }},
        Scenario{"BurstAfterIdleDoesNotSpendTheIdleBudget",
                 repeat(1800, kStill) + repeat(600, kFullChange),
                 [](const Stream& run) {
                   // The window right after the idle time holds no more than
                   // the steady rate allows.
                   double start = 100 + 1800 / kFps;
                   double sum = 0;
                   for (const Coded& f : run.frames) {
                     if (f.time > start && f.time <= start + 1) sum += f.bytes;
                   }
                   EXPECT_LE(sum * 8, 1.05 * kBitrate);
                 },
                 30},
        Scenario{"NoiseAfterTextCostsNoMoreThanItsShareAFewTimesOver",
                 repeat(600, kTyping) + repeat(600, kNoise),
                 [](const Stream& run) {
                   double share = kBitrate / 8.0 / kFps;
                   for (const Coded& f : run.frames) {
                     if (f.kind == FrameKind::change) {
                       EXPECT_LE(f.bytes, 12 * share) << f.time;
                     }
                   }
                 },
                 10},
        Scenario{"SmallChangesBetweenFramesOfNoiseDoNotRefineItByTheWay",
                 repeat(600, kTyping) + alternate(600, kNoise, kTyping),
                 [](const Stream& run) {
                   double share = kBitrate / 8.0 / kFps;
                   for (const Coded& f : run.frames) {
                     if (f.kind == FrameKind::change) {
                       EXPECT_LE(f.bytes, 12 * share) << f.time;
                     }
                   }
                 },
                 10},
        Scenario{
            "ASmallChangeAfterABigOneLeavesTheBigOneToRefine",
            repeat(60, kStill) + repeat(1, kDrawnNoise) + repeat(1, kTyping) + repeat(120, kStill),
            [](const Stream& run) {
              EXPECT_TRUE(run.refinedAtEnd);
              // Each refinement sized for the whole coarse change, not
              // for the small one that came last.
              for (const Coded& f : run.frames) {
                if (f.kind == FrameKind::refine) {
                  EXPECT_LE(f.bytes, kBitrate / 8.0 / 3) << f.time;
                }
              }
            }},
        Scenario{"NoiseWithPausesIsNotRefinedPastTheBound",
                 repeat(600, kTyping) + noiseWithPauses(20),
                 [](const Stream& run) {
                   EXPECT_GE(count(run, FrameKind::change), 300) << "the picture still moves";
                 },
                 10},
        Scenario{"NoiseThatStopsIsRefinedOnceTheLinkIsQuiet",
                 repeat(600, kTyping) + noiseWithPauses(5) + repeat(240, kStill),
                 [](const Stream& run) { EXPECT_TRUE(run.refinedAtEnd); }, 15.3},
        Scenario{
            "AWindowAppearingAmongTypedTextIsNoBurst", repeat(30, kStill) + typingWithWindows(20),
            [](const Stream& run) {
              // Quality comes back: typed text is at the steady quantiser
              // again within a few frames of each window.
              int fine = 0;
              for (const Coded& f : run.frames) {
                if (f.kind == FrameKind::change && f.quantizer == RateControl::kSteadyQuantizer)
                  ++fine;
              }
              EXPECT_GE(fine, count(run, FrameKind::change) * 9 / 10);
            },
            0.5},
        Scenario{
            "TypingAfterIdleThenAWindowIsNoBurst",
            repeat(1800, kStill) + repeat(300, kTyping) + repeat(1, kWindow) + repeat(300, kTyping),
            [](const Stream& run) {
              // The bound is the point; the text is back at the steady
              // quantiser by the end.
              EXPECT_EQ(run.frames.back().quantizer, RateControl::kSteadyQuantizer);
            },
            30},
        Scenario{"AChangeThatStopsIsRefinedAfterwards",
                 repeat(60, kStill) + repeat(30, kFullChange) + repeat(60, kStill),
                 [](const Stream& run) {
                   EXPECT_TRUE(run.refinedAtEnd);
                   EXPECT_GE(count(run, FrameKind::refine), 1);
                 }}),
    [](const auto& info) { return info.param.name; });

TEST(RateControl, KeyframesMayBeFarBiggerThanAChange) {
  RateControl rate(kBitrate, kFps);
  FramePlan key = rate.plan(100, FrameKind::key, kFull);
  ASSERT_TRUE(key.encode);
  rate.coded(key.ticket, static_cast<size_t>(RateControl::kIntraPrior * kFull *
                                             RateControl::sizeFactor(key.quantizer)));
  FramePlan change = rate.plan(101.5, FrameKind::change, kFull);
  ASSERT_TRUE(change.encode);
  // The keyframe of a desktop fits at a fine quantiser; the same picture as
  // a change, bounded by its share, is much coarser.
  EXPECT_LE(key.quantizer, 24);
  EXPECT_GE(change.quantizer, key.quantizer + 10);
}

TEST(RateControl, HeldBackWhileTheLastSecondIsSpentAndGoesAgainOnceItMoves) {
  RateControl rate(kBitrate, kFps);
  double t = 100;
  // Frames far bigger than predicted fill the window.
  for (int i = 0; i < 4; ++i, t += 1 / kFps) {
    FramePlan p = rate.plan(t, i == 0 ? FrameKind::key : FrameKind::change, kFull);
    ASSERT_TRUE(p.encode);
    rate.coded(p.ticket, static_cast<size_t>(rate.windowBytes() / 4));
  }
  EXPECT_FALSE(rate.plan(t, FrameKind::change, kFull).encode);
  EXPECT_FALSE(rate.plan(t, FrameKind::refine, 0).encode);
  EXPECT_TRUE(rate.plan(t + 1.0, FrameKind::change, kFull).encode);
}

TEST(RateControl, LostFramesLeaveTheWindow) {
  RateControl rate(kBitrate, kFps);
  FramePlan key = rate.plan(100, FrameKind::key, kFull);
  EXPECT_GT(rate.bytesInWindow(100), 0);
  rate.lost(key.ticket);
  EXPECT_EQ(rate.bytesInWindow(100), 0);
}

}  // namespace
}  // namespace tavelo
