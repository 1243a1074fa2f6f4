// The rate control in simulated time, against an encoder model whose true
// cost per unit of activity may differ from the controller's prior (and
// change under it): the bounds every scenario keeps (any 1 s window within
// 1.5x the bitrate, no frame but the first keyframe above four times the
// mean, nothing finer than the steady quantiser), and what each scenario is
// about (a still screen refined, a burst after idle, noise after text).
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
// activity; `truth` is what a unit of activity really costs at quantiser 30.
struct Period {
  double activity = 0;  // 0: nothing changed
  double truth = RateControl::kIntraPrior;
};

struct Stream {
  std::vector<Coded> frames;
  int held = 0;
  bool refinedAtEnd = true;  // nothing left to refine when it ended
};

// Drives the controller as the frame pump and the encoder do: a keyframe
// first, each change planned (and retried every period while held back),
// refinements while nothing changes.
Stream simulate(const std::vector<Period>& periods) {
  RateControl rate(kBitrate, kFps);
  Stream run;
  double now = 100;
  double lastUnrefined = kFull;
  double lastQuantizerFactor = 0;
  auto code = [&](FrameKind kind, double activity, double truth) {
    FramePlan plan = rate.plan(now, kind, activity);
    if (!plan.encode) return false;
    double bytes;
    if (kind == FrameKind::refine) {
      // A refinement costs about the intra difference of the two quantisers.
      bytes = truth * lastUnrefined *
              std::max(RateControl::sizeFactor(plan.quantizer) - lastQuantizerFactor, 0.01);
    } else {
      bytes = truth * activity * RateControl::sizeFactor(plan.quantizer);
      // Coded finer than the coarse picture before it, a frame also codes
      // the difference to that coarse reconstruction.
      double finer = RateControl::sizeFactor(plan.quantizer) - lastQuantizerFactor;
      if (kind == FrameKind::change && lastQuantizerFactor > 0 && finer > 0) {
        bytes += truth * lastUnrefined * finer;
      }
      lastUnrefined = kind == FrameKind::key ? activity : std::max(lastUnrefined, activity);
    }
    lastQuantizerFactor = RateControl::sizeFactor(plan.quantizer);
    rate.coded(plan.ticket, static_cast<size_t>(bytes));
    run.frames.push_back({now, kind, plan.quantizer, bytes});
    return true;
  };
  code(FrameKind::key, kFull, RateControl::kIntraPrior);
  double pending = 0;
  double pendingTruth = RateControl::kIntraPrior;
  for (const Period& p : periods) {
    now += 1 / kFps;
    if (p.activity > 0) {
      pending = p.activity;
      pendingTruth = p.truth;
    }
    if (pending > 0) {
      if (code(FrameKind::change, pending, pendingTruth)) {
        pending = 0;
      } else {
        ++run.held;
      }
    } else if (rate.wantsRefinement()) {
      code(FrameKind::refine, 0, pendingTruth);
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
  if (changes >= 30) {
    double start = run.frames.front().time + s.lastPhase;
    double mean = 0;
    int inPhase = 0;
    for (size_t i = 1; i < run.frames.size(); ++i) {
      if (run.frames[i].time < start) continue;
      mean += run.frames[i].bytes;
      ++inPhase;
    }
    mean /= std::max(inPhase, 1);
    for (size_t i = 1; i < run.frames.size(); ++i) {
      if (run.frames[i].kind == FrameKind::refine || run.frames[i].time < start) continue;
      EXPECT_LE(run.frames[i].bytes, 4 * mean) << "frame " << i << " at " << run.frames[i].time;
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
const Period kNoise{3.6 * kFull, 1.5 * RateControl::kIntraPrior};
const Period kTyping{kFull / 500};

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
                 }},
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
        Scenario{"ASmallChangeAfterABigOneLeavesTheBigOneToRefine",
                 repeat(60, kStill) + repeat(1, kNoise) + repeat(1, kTyping) + repeat(120, kStill),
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
