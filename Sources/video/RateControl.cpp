#include "video/RateControl.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace tavelo {
namespace {

constexpr double kWindowSeconds = 1.0;
// A change frame's most, in frame periods' shares.
constexpr double kChangeShares = 1.5;
// A refinement's most, in seconds of the budget: they come only while the
// screen stands still, and a step too small is wasted (x264 skips what a
// quantiser a little finer would hardly change), so a few big ones bring a
// screen of text from a keyframe's quantiser to the steady one.
constexpr double kRefineSeconds = 1.0 / 6;
// A keyframe's most, in seconds of the budget; the steady stream's bound
// plus this much slack is what the window may hold with one in it.
constexpr double kKeySeconds = 1.0 / 3;
constexpr double kKeySlack = 1.5;
// Re-coding a coarse picture at a finer quantiser costs the picture at the
// finer one less what its coarse reconstruction already holds: the coarse
// picture's size times (1 - recode). `recode` is learnt from what x264 made
// of each refinement; x264 ultrafast, measured: near 0 for desktop text
// (a refinement costs about the intra size difference), 0.5 to 0.8 for
// noise (its coarse reconstruction predicts little of the finer one). The
// first guess leans to noise: priced too high, a refinement of text only
// takes a smaller first step; priced too low, one of noise would come out
// several times over every frame around it.
constexpr double kRecodePrior = 0.4;
// A refinement that came out under this share of its prediction was all but
// skipped by x264 (from the coarsest quantisers a step of four stays within
// the finer one's dead zone): the picture is as coarse as before, and the
// next step is twice as long (the benchmark's noise: 51 to 47 came out at
// 17 kB, 47 to 43 at 294 kB).
constexpr double kSkipped = 0.25;
// The smallest step a refinement is worth, and the longest one a skipped
// step grows to (skipped again, the picture was close enough).
constexpr int kRefineStep = 4;
constexpr int kLongestStep = 16;
// No frame but a keyframe above this many times the mean frame of the last
// second, so that none stands out of the stream around it (a frame far
// bigger than its neighbours holds them all up on the link). A second of
// fewer frames than kCapFrames is counted as filled up with frames of a
// change's most, so that a change after a quiet time is as free as the
// steady stream's budget lets it be, and bounds no refinement.
// Three, not four: a frame's prediction may be a third short.
constexpr double kCapMeans = 3;
constexpr double kCapFrames = 8;
// Nor below this share of a frame period's: a stream of tiny frames (a
// cursor, a coarse one) does not hold the next frames to their size.
constexpr double kCapLeast = 0.1;

struct Point {
  int quantizer;
  double factor;
};
// x264 ultrafast intra pictures of desktops, text and noise at 2340x1080,
// bytes against those at quantiser 30 (the three agree within 10 % down to
// 46).
constexpr Point kFactors[] = {{0, 2.7},   {14, 1.85}, {18, 1.6},  {20, 1.48}, {22, 1.37},
                              {24, 1.27}, {26, 1.17}, {28, 1.08}, {30, 1.0},  {34, 0.85},
                              {40, 0.61}, {46, 0.39}, {51, 0.2}};

}  // namespace

double RateControl::sizeFactor(int quantizer) {
  quantizer = std::clamp(quantizer, 0, kMaxQuantizer);
  for (size_t i = 1; i < std::size(kFactors); ++i) {
    const Point& a = kFactors[i - 1];
    const Point& b = kFactors[i];
    if (quantizer <= b.quantizer) {
      double t = static_cast<double>(quantizer - a.quantizer) / (b.quantizer - a.quantizer);
      return a.factor + t * (b.factor - a.factor);
    }
  }
  return kFactors[std::size(kFactors) - 1].factor;
}

RateControl::RateControl(int64_t bitrate, double fps)
    : share_(static_cast<double>(bitrate) / 8 / (fps > 0 ? fps : 60)),
      window_(static_cast<double>(bitrate) / 8 * kWindowSeconds),
      recode_(kRecodePrior) {}

void RateControl::forget(double now) {
  while (!records_.empty() && records_.front().time <= now - kWindowSeconds) records_.pop_front();
}

double RateControl::bytesInWindow(double now) {
  forget(now);
  double sum = 0;
  for (const Record& r : records_) sum += r.bytes;
  return sum;
}

RateControl::Record* RateControl::find(uint64_t ticket) {
  for (Record& r : records_) {
    if (r.ticket == ticket) return &r;
  }
  return nullptr;
}

int RateControl::cheapestFitting(double budget, double bytesAt30, int finest) const {
  for (int q = finest; q < kMaxQuantizer; ++q) {
    if (bytesAt30 * sizeFactor(q) <= budget) return q;
  }
  return kMaxQuantizer;
}

double RateControl::frameCap(FrameKind kind) const {
  double frames = static_cast<double>(records_.size());
  // A keyframe may be large, and a refinement in a second of few frames
  // stands out of nothing: the link is all but idle and the picture it
  // refines was made by those frames. Their own budgets bound them.
  if (kind == FrameKind::key || (kind == FrameKind::refine && frames < kCapFrames)) {
    return std::numeric_limits<double>::infinity();
  }
  double sum = 0;
  for (const Record& r : records_) sum += r.bytes;
  double counted = std::max(frames, kCapFrames);
  double mean = (sum + (counted - frames) * kChangeShares * share_) / counted;
  return std::max(kCapMeans * mean, kCapLeast * share_);
}

double RateControl::refineCost(int quantizer, double unrefined) const {
  if (quantizer >= worstQuantizer_) return 0;
  double finer = sizeFactor(quantizer) - (1 - recode_) * sizeFactor(worstQuantizer_);
  return intra_ * unrefined * std::max(finer, 0.0);
}

FramePlan RateControl::plan(double now, FrameKind kind, double activity) {
  double spent = bytesInWindow(now);
  activity = std::max(activity, 0.0);
  int quantizer = kMaxQuantizer;
  // Of a frame finer than the coarse part: the quantiser that part was at
  // and its intra size at quantiser 30, which re-coding it learns from.
  int from = 0;
  double base = 0;
  double predicted = 0;
  switch (kind) {
    case FrameKind::key: {
      // Never held back: the phone has no picture without it.
      double budget =
          std::min(window_ * kKeySeconds, std::max(window_ * kKeySlack - spent, share_));
      quantizer = cheapestFitting(budget, intra_ * activity, kSteadyQuantizer);
      predicted = intra_ * activity * sizeFactor(quantizer);
      pictureActivity_ = activity;
      unrefined_ = activity;
      worstQuantizer_ = quantizer;
      refineStep_ = kRefineStep;
      break;
    }
    case FrameKind::change: {
      double room = window_ - spent;
      if (room <= 0) return {};
      // The fuller the last second, the smaller the frame: a stream of
      // changes settles at about four fifths of the bitrate instead of
      // filling the second and then waiting.
      double fill = spent / window_;
      double budget =
          std::min({share_ * std::min(kChangeShares, 2 - 1.5 * fill), room, frameCap(kind)});
      // Coding finer than what is left coarse in the picture also codes the
      // difference to its coarse reconstruction there, over what the change
      // leaves of it (what it covers it codes anew): a refinement of that
      // part comes with the change, and costs like one; a step shorter than
      // a refinement's is mostly skipped, about the intra size difference.
      double kept = std::max(unrefined_ - activity, 0.0);
      auto cost = [&](int q) {
        double change = inter_ * activity * sizeFactor(q);
        if (q <= worstQuantizer_ - kRefineStep) {
          change += refineCost(q, kept);
        } else if (q < worstQuantizer_) {
          change += intra_ * kept * (sizeFactor(q) - sizeFactor(worstQuantizer_));
        }
        return change;
      };
      quantizer = kMaxQuantizer;
      for (int q = kSteadyQuantizer; q < kMaxQuantizer; ++q) {
        if (cost(q) <= budget) {
          quantizer = q;
          break;
        }
      }
      predicted = cost(quantizer);
      if (quantizer <= worstQuantizer_ - kRefineStep) {
        // What the change learns of re-coding from.
        from = worstQuantizer_;
        base = intra_ * kept;
      }
      // Finer than the coarse part: that part is now at this quantiser too;
      // coarser: the new part is the coarsest.
      worstQuantizer_ = quantizer;
      if (quantizer > kSteadyQuantizer) {
        // What is coarse adds up, up to about a picture's worth: the biggest
        // change or keyframe since the picture was last fine (a small change
        // after a big one leaves the big one coarse).
        biggestCoarse_ = std::max(biggestCoarse_, activity);
        refineStep_ = kRefineStep;
        unrefined_ = std::min(unrefined_ + activity, std::max(pictureActivity_, biggestCoarse_));
      }
      break;
    }
    case FrameKind::refine: {
      if (!wantsRefinement()) return {};
      // The picture's own detail bounds what is left to refine: the change
      // that made it coarse may have been measured as a difference bigger
      // than the picture.
      if (activity > 0) unrefined_ = std::min(unrefined_, activity);
      double room = window_ - spent;
      auto cost = [&](int q) { return refineCost(q, unrefined_); };
      int coarsest = std::max(kSteadyQuantizer, worstQuantizer_ - refineStep_);
      quantizer = 0;
      double cap = frameCap(kind);
      double budget = std::min({window_ * kRefineSeconds, room, cap});
      for (int q = kSteadyQuantizer; q <= coarsest; ++q) {
        if (cost(q) <= budget) {
          quantizer = q;
          break;
        }
      }
      // A picture so detailed that even the smallest step is over a
      // refinement's share still gets it while half the second's budget is
      // left and it stands out of no frame around it: otherwise it would
      // stay coarse for good.
      if (quantizer == 0 && cost(coarsest) <= std::min(room / 2, cap)) quantizer = coarsest;
      if (quantizer != 0) {
        predicted = cost(quantizer);
        from = worstQuantizer_;
        base = intra_ * unrefined_;
      }
      if (quantizer == 0) return {};
      worstQuantizer_ = quantizer;
      break;
    }
  }
  if (worstQuantizer_ <= kSteadyQuantizer) {
    worstQuantizer_ = 0;
    unrefined_ = 0;
    biggestCoarse_ = 0;
  }
  uint64_t ticket = nextTicket_++;
  records_.push_back({ticket, now, kind, activity, quantizer, from, base, predicted, predicted});
  return {true, quantizer, ticket};
}

std::optional<CodedFrame> RateControl::coded(uint64_t ticket, size_t bytes) {
  Record* r = find(ticket);
  if (!r) return std::nullopt;
  r->bytes = static_cast<double>(bytes);
  r->known = true;
  learn(r);
  return CodedFrame{r->kind, r->quantizer, r->predicted, r->bytes};
}

void RateControl::learnRecode(int quantizer, int from, double base, double bytes) {
  if (base <= 0 || from <= quantizer) return;
  // What of the coarse picture re-coding it did not need; halfway towards
  // it, so that one odd frame does not swing the next far.
  double seen = 1 - (sizeFactor(quantizer) - std::max(bytes, 0.0) / base) / sizeFactor(from);
  recode_ = std::clamp((recode_ + seen) / 2, 0.0, 1.0);
}

void RateControl::learn(const Record* r) {
  if (r->kind == FrameKind::refine) {
    // A refinement of a few changed rows says little about the next, which
    // may be of a whole screen: only those of some size teach.
    if (r->predicted < share_ / 2) return;
    if (r->bytes < kSkipped * r->predicted) {
      // Skipped: a step to the steady quantiser, or one of the longest, is
      // done all the same (what x264 left was close enough: a flat picture
      // refines to nothing); a shorter one on the way is taken again,
      // longer, unless a frame since has made the picture over.
      if (r->quantizer > kSteadyQuantizer && worstQuantizer_ == r->quantizer &&
          refineStep_ < kLongestStep) {
        worstQuantizer_ = r->from;
        refineStep_ = std::min(2 * refineStep_, kLongestStep);
      }
      return;
    }
    learnRecode(r->quantizer, r->from, r->base, r->bytes);
    return;
  }
  if (r->kind == FrameKind::change && r->from > 0) {
    // A change coded finer than the coarse part re-coded that part too: what
    // that came to, the change's own part aside, teaches the same, when
    // re-coding was the most of it.
    double own = inter_ * r->activity * sizeFactor(r->quantizer);
    if (r->predicted - own >= own) {
      learnRecode(r->quantizer, r->from, r->base, r->bytes - own);
      // Mostly re-coding: it says little of what the change itself cost.
      return;
    }
  }
  // What a unit of activity cost, at quantiser 30; a frame of almost no
  // activity says nothing about the next.
  double shape = r->activity * sizeFactor(r->quantizer);
  if (shape < 1000) return;
  double perUnit = r->bytes / shape;
  // Halfway towards what was seen, in proportion: one odd frame does not
  // swing the next far.
  auto towards = [&](double current) { return std::sqrt(current * std::max(perUnit, 1e-9)); };
  switch (r->kind) {
    case FrameKind::key:
      intra_ = std::clamp(towards(intra_), kIntraPrior / 4, kIntraPrior * 4);
      inter_ = std::clamp(inter_, intra_ / 4, intra_ * 1.5);
      break;
    case FrameKind::change:
      // Motion makes a change cheaper than its difference suggests, but never
      // by much for long: a sudden change of a different kind (noise after
      // text) must not come out many times over its budget.
      inter_ = std::clamp(towards(inter_), intra_ / 4, intra_ * 1.5);
      break;
    case FrameKind::refine:
      break;
  }
}

void RateControl::lost(uint64_t ticket) {
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    if (it->ticket == ticket) {
      records_.erase(it);
      return;
    }
  }
}

}  // namespace tavelo
