#include "video/RateControl.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
// A refinement re-codes the residual of what was coded coarser: at first
// taken as this much more than the intra size difference of the two
// quantisers (measured on x264 at a first step), then learnt.
constexpr double kRefineOverhead = 1.2;
// The smallest step a refinement is worth.
constexpr int kRefineStep = 4;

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
      refine_(kRefineOverhead) {}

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

double RateControl::refineCost(int quantizer) const {
  if (quantizer >= worstQuantizer_) return 0;
  return refine_ * intra_ * unrefined_ * (sizeFactor(quantizer) - sizeFactor(worstQuantizer_));
}

FramePlan RateControl::plan(double now, FrameKind kind, double activity) {
  double spent = bytesInWindow(now);
  activity = std::max(activity, 0.0);
  int quantizer = kMaxQuantizer;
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
      break;
    }
    case FrameKind::change: {
      double room = window_ - spent;
      if (room <= 0) return {};
      // The fuller the last second, the smaller the frame: a stream of
      // changes settles at about four fifths of the bitrate instead of
      // filling the second and then waiting.
      double fill = spent / window_;
      double budget = std::min(share_ * std::min(kChangeShares, 2 - 1.5 * fill), room);
      // Coding finer than what is left coarse in the picture also codes the
      // difference to its coarse reconstruction there: a refinement of that
      // part comes with the change, and costs like one.
      auto cost = [&](int q) {
        double change = inter_ * activity * sizeFactor(q);
        if (q < worstQuantizer_) change += refineCost(q);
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
      // Finer than the coarse part: that part is now at this quantiser too;
      // coarser: the new part is the coarsest.
      worstQuantizer_ = quantizer;
      if (quantizer > kSteadyQuantizer) {
        // What is coarse adds up, up to about a picture's worth: the biggest
        // change or keyframe since the picture was last fine (a small change
        // after a big one leaves the big one coarse).
        biggestCoarse_ = std::max(biggestCoarse_, activity);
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
      auto cost = [&](int q) { return refineCost(q); };
      int coarsest = std::max(kSteadyQuantizer, worstQuantizer_ - kRefineStep);
      quantizer = 0;
      // No bigger than a few of the stream's recent frames, so that the
      // refinement after a busy time does not stand out of it.
      double recent = records_.empty() ? share_ : spent / static_cast<double>(records_.size());
      double budget = std::min({window_ * kRefineSeconds, room, std::max(3 * recent, share_)});
      for (int q = kSteadyQuantizer; q <= coarsest; ++q) {
        if (cost(q) <= budget) {
          quantizer = q;
          break;
        }
      }
      // A picture so detailed that even the smallest step is over a
      // refinement's share still gets it while half the second's budget is
      // left: otherwise it would stay coarse for good.
      if (quantizer == 0 && cost(coarsest) <= room / 2) quantizer = coarsest;
      if (quantizer != 0) {
        predicted = cost(quantizer);
        // What the refinement learns from is its size against this.
        activity = predicted / refine_;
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
  records_.push_back({ticket, now, kind, activity, quantizer, predicted, predicted});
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

void RateControl::learn(const Record* r) {
  if (r->kind == FrameKind::refine) {
    // A refinement of a few changed rows says little about the next, which
    // may be of a whole screen: only those of some size teach.
    if (r->activity * refine_ >= share_) {
      // Never below the first guess: a step that came out cheap (x264
      // skipping what changed little) says nothing of the next, finer one.
      refine_ = std::clamp(std::sqrt(refine_ * r->bytes / r->activity), kRefineOverhead,
                           kRefineOverhead * 2);
    }
    return;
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
