#pragma once
// Tavelo's own rate control for an encoder that takes a quantiser per frame.
// Each frame is planned before it is coded: its kind (a keyframe, a change of
// the screen, or a refinement that re-codes an unchanged picture finer), the
// activity of what changed (PictureActivity.h) and the bytes coded in the
// last second give the quantiser, or the answer to wait. Every coded frame's
// size teaches the model.
//
// The bounds it keeps: the steady stream spends at most the set bitrate in
// any one second and a change frame at most one and a half frame periods'
// share, so that a full change never bursts and the budget of an idle time
// is never saved up; no frame but a keyframe is planned above three times
// the mean frame of a second of frames (a window appearing among typed text
// is coded coarser, and the frames after it bring it back); a keyframe may take
// up to a third of a second's budget (once per connection or request: a
// phone's link carries it in a few tens of milliseconds) and a refinement a
// sixth; nothing is coded finer than the steady quantiser, so a still or
// nearly still screen costs a sensible amount. After a change coded coarser
// than that, refinements bring the picture to the steady quantiser in a few
// steps that fit the budget. A refinement is priced as re-coding the coarse
// picture, from what re-coding has cost so far (noise costs nearly a whole
// picture at the finer quantiser, text a third of that): one that would
// stand out of the frames around it waits until it would not, or until the
// last second holds few frames (the link all but quiet).
//
// Pure: time is an argument (seconds of any monotone clock). Not
// thread-safe; the owner serialises calls.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>

namespace tavelo {

enum class FrameKind { key, change, refine };

struct FramePlan {
  bool encode = false;  // false: wait, the budget does not allow this frame yet
  int quantizer = 0;
  uint64_t ticket = 0;  // hand back to coded() or lost()
};

// A coded frame as planned and as it came out.
struct CodedFrame {
  FrameKind kind = FrameKind::change;
  int quantizer = 0;
  double predicted = 0;
  double bytes = 0;
};

class RateControl {
 public:
  // Finest quantiser: about 40 dB or more on desktop text with x264's
  // ultrafast preset.
  static constexpr int kSteadyQuantizer = 22;
  static constexpr int kMaxQuantizer = 51;
  // Bytes per unit of activity of an intra-coded picture at quantiser 30,
  // measured on desktop pictures, text and noise (within 40 %).
  static constexpr double kIntraPrior = 0.0045;

  RateControl(int64_t bitrate, double fps);

  // A frame of `kind` at `now`; `activity` of its changed part (of the whole
  // picture for a keyframe and a refinement, which re-codes what is not yet
  // at the steady quantiser; 0 when not known).
  FramePlan plan(double now, FrameKind kind, double activity);
  // The frame of `ticket` came out with `bytes`; nothing for a ticket no
  // longer known (lost, or out of the window).
  std::optional<CodedFrame> coded(uint64_t ticket, size_t bytes);
  // The frame of `ticket` produced nothing.
  void lost(uint64_t ticket);

  // Part of the picture was last coded coarser than the steady quantiser.
  bool wantsRefinement() const { return worstQuantizer_ > kSteadyQuantizer; }
  // Bytes of the frames planned in the second before `now` (coded sizes where
  // known, predictions otherwise).
  double bytesInWindow(double now);
  double shareBytes() const { return share_; }
  double windowBytes() const { return window_; }

  // Relative size of a picture coded at `quantizer` against quantiser 30
  // (x264 ultrafast, measured).
  static double sizeFactor(int quantizer);

 private:
  struct Record {
    uint64_t ticket;
    double time;
    FrameKind kind;
    double activity;
    int quantizer;
    int from;     // finer than the coarse part: the quantiser that was at
    double base;  // and its intra size at quantiser 30
    double predicted;
    double bytes;  // predicted until coded
    bool known = false;
  };
  void forget(double now);
  void learn(const Record* r);
  void learnRecode(int quantizer, int from, double base, double bytes);
  // The most a frame of `kind` may come to now (after forget()).
  double frameCap(FrameKind kind) const;
  Record* find(uint64_t ticket);
  int cheapestFitting(double budget, double bytesAt30, int finest) const;
  // Bytes to bring `unrefined` (activity) of what is coarse in the picture
  // to `quantizer`.
  double refineCost(int quantizer, double unrefined) const;

  const double share_;   // bytes per frame period at the bitrate
  const double window_;  // bytes per second at the bitrate
  double intra_ = kIntraPrior;
  double inter_ = kIntraPrior;
  double recode_;  // what of a coarse picture a finer one must code again
  std::deque<Record> records_;
  uint64_t nextTicket_ = 1;
  int worstQuantizer_ = 0;      // of the part not yet at the steady quantiser
  int refineStep_ = 4;          // the next refinement's shortest step
  double unrefined_ = 0;        // its activity
  double pictureActivity_ = 0;  // of the last keyframe
  double biggestCoarse_ = 0;    // the biggest change coded coarse since then
};

}  // namespace tavelo
