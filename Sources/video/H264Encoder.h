#pragma once
// Wraps one compression session of a fixed picture size and hands each
// compressed sample on as an EncodedFrame, its start-code bytes moved, not
// copied.
//
// Threads: setup() and encode() are called from one thread at a time (the
// frame pump on "tavelo.capture"); `lastPTS` lives there. The output handler,
// handle() and onOutput run on the compressor's output thread and read only
// onOutput (set before the first encode) and the constant fields. The output
// handler holds the encoder weakly, so an in-flight frame never keeps a
// replaced encoder alive. Always owned by a shared_ptr (see create()).
//
// The owner may invalidate `session` and clear it (on the encoding thread);
// encode() is a no-op without a session.
//
// A session that codes each frame at a quantiser of the caller's gets
// Tavelo's rate control (RateControl.h): encode() may then hold a frame back
// (false) when the last second's budget is spent, and refine() re-codes an
// unchanged picture finer after a coarse one. The rate control is shared
// with the output thread, which reports each frame's size, under
// `rateMutex_`. Other sessions keep their own rate control and frame
// properties only carry keyframe requests.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "base/Clock.h"
#include "media/EncodedFrame.h"
#include "platform/Compression.h"
#include "platform/Damage.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"
#include "video/DamagedRows.h"
#include "video/RateControl.h"

namespace tavelo {

class H264Encoder : public std::enable_shared_from_this<H264Encoder> {
 public:
  // `clock` gives the presentation times and must outlive the encoder.
  static std::shared_ptr<H264Encoder> create(int64_t width, int64_t height, int64_t fps,
                                             int64_t bitrate,
                                             std::shared_ptr<platform::Compressor> compressor,
                                             const Clock& clock);

  const int64_t width;
  const int64_t height;
  const int64_t fps;
  const int64_t bitrate;

  std::function<void(EncodedFrame)> onOutput;
  // The compressor answered a submitted frame with an error status: that frame
  // produces nothing and will never be acknowledged. Runs on the output
  // thread, like onOutput, and is set before the first encode.
  std::function<void(platform::Status status)> onRejected;
  // Each submitted frame's outcome, on the compressor's output thread, after
  // onOutput: `encoded` when a frame came out; otherwise the compressor's
  // status (0 for a frame it dropped without an error). Set before the
  // first encode, like onOutput. Frames of an invalidated session, and of an
  // encoder already released, report nothing.
  std::function<void(bool encoded, platform::Status status)> onEncodeResult;
  platform::CompressionSessionPtr session;

  // Creates and configures the session unless there is one. True when a
  // session exists afterwards.
  bool setup();

  // A frame the stream delivered, with its damage, whether or not it will be
  // encoded: the next change is measured over the rows damaged since the
  // picture coded last. On the encoding thread, before that frame's encode();
  // a picture encoded without having been announced here is measured whole.
  void captured(const platform::PixelBuffer& picture, const platform::Damage& damage);

  // Submits one frame; the result arrives later through onOutput (or a log
  // line). Without a session, nothing happens. False when the rate control
  // held the frame back (nothing was submitted; try again later).
  bool encode(platform::PixelBufferPtr buffer, uint64_t captureTS, bool forceKey);

  // Part of the picture was coded coarser than the steady stream's quality
  // and a refinement would bring it closer. Any thread.
  bool wantsRefinement() const;
  // Re-codes `buffer`, unchanged since it was last encoded, finer. True when
  // a frame was submitted.
  bool refine(platform::PixelBufferPtr buffer, uint64_t captureTS);

  // The rows the next change would be measured over (encoding thread).
  const DamagedRows& damaged() const { return damaged_; }

  // The presentation time given to the most recent submission (invalid before
  // the first one).
  platform::MediaTime lastPTS() const { return lastPTS_; }

 private:
  H264Encoder(int64_t width, int64_t height, int64_t fps, int64_t bitrate,
              std::shared_ptr<platform::Compressor> compressor, const Clock& clock);
  platform::SessionCreation createSession();
  void configure(platform::CompressionSession& session);
  // Hands the frame to onOutput when it is set; takes the sample's bytes.
  void handle(platform::CompressedSample& sample, uint64_t captureTS, uint64_t ticket);
  void submit(platform::PixelBufferPtr buffer, uint64_t captureTS, bool forceKey,
              std::optional<int> quantizer, uint64_t ticket,
              std::optional<std::vector<platform::RowSpan>> changedRows = std::nullopt);

  std::shared_ptr<platform::Compressor> compressor_;
  const Clock& clock_;
  platform::MediaTime lastPTS_ = platform::MediaTime::invalid();
  // Encoding thread: the picture coded last, which a change is measured
  // against, the rows that may differ from it, and whether any frame has
  // been coded (the first is a keyframe).
  platform::PixelBufferPtr previous_;
  DamagedRows damaged_;
  const platform::PixelBuffer* announced_ = nullptr;  // compared, never read
  bool codedAny_ = false;
  mutable std::mutex rateMutex_;
  std::optional<RateControl> rate_;  // set by setup() when the session takes quantisers
};

}  // namespace tavelo
