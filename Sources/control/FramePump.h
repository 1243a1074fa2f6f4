#pragma once
// The frame pump: decides, for each captured frame and each keyframe request,
// whether and when the encoder gets a frame. It keeps only the newest frame,
// lets at most two encoded frames travel unacknowledged towards the phone,
// writes them off after half a second without progress, and stamps every
// frame with the time the phone echoes in its acknowledgement. When the
// encoder coded the newest picture coarser than the steady stream (a big
// change, a keyframe under the rate bound) and nothing new comes, the pump
// has the encoder refine that picture, soon after and then a frame period
// apart, until it is at
// the steady quality: a still screen becomes sharp without changing.
//
// Queue: confined to the capture queue given at construction; every method
// checks it. Owned by CaptureSession, which also swaps the encoder. The pump
// holds the encoder it was given and the newest buffer; `hasClient` is read
// on the capture queue and must be callable there.

#include <cstdint>
#include <functional>
#include <memory>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/WorkItem.h"
#include "platform/Damage.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"

namespace tavelo {

class H264Encoder;

class FramePump {
 public:
  static constexpr int maxInFlight = 2;
  // Seconds without progress after which the frames in flight are written off.
  static constexpr double stallSeconds = 0.5;
  // Quiet time after a new frame before its picture is refined: over four frame
  // periods, so that a change still under way (a video, a drawing client at
  // 30 frames a second) is not refined between its frames.
  static constexpr double quietDelay = 0.075;
  // Between one refinement and the next.
  static constexpr double refineDelay = 1.0 / 60;

  FramePump(DispatchQueuePtr queue, const Clock& clock, std::function<bool()> hasClient);
  ~FramePump();
  FramePump(const FramePump&) = delete;
  FramePump& operator=(const FramePump&) = delete;

  // Replaces the encoder: the newest frame and the count in flight belong to
  // the old one and are dropped with it.
  void setEncoder(std::shared_ptr<H264Encoder> encoder);
  const std::shared_ptr<H264Encoder>& encoder() const;

  // A complete frame with its presentation time in seconds and where it may
  // differ from the frame captured before it. The encoder hears of the
  // damage also when this frame is never encoded.
  void onCapture(platform::PixelBufferPtr buffer, platform::MediaTime presentationTime,
                 const platform::Damage& damage);
  // The next encode is a keyframe, re-sending the newest frame if need be.
  void requestKeyframe();
  // The phone acknowledged a frame.
  void frameAcknowledged();
  // The server did not write a frame; `needsKeyframe` when only a keyframe
  // can get the connection going (it has had no configuration yet).
  void frameDropped(bool needsKeyframe);
  // `encoder` answered a frame with an error: that frame frees its place.
  // Answers of an encoder that has been replaced are ignored.
  void frameRejected(const H264Encoder* encoder);
  // Forgets the newest frame (capture stopped, the monitor went away).
  void clearFrame();

  // Encodes the newest frame when there is work, a client and room.
  void pump();

  int inFlight() const;
  // The stamp given to the most recent encode; 0 before the first.
  uint64_t lastStamp() const;

 private:
  // Refines the newest picture when the encoder wants it and nothing else
  // is to be done; then looks again a frame period later.
  void refineIfQuiet();
  void scheduleRefine(double delay);

  const DispatchQueuePtr queue_;
  const Clock& clock_;
  const std::function<bool()> hasClient_;
  std::shared_ptr<H264Encoder> encoder_;
  platform::PixelBufferPtr lastBuffer_;
  uint64_t lastTS_ = 0;
  bool fresh_ = false;
  bool dirty_ = false;
  bool forceKey_ = false;
  int inFlight_ = 0;
  double lastProgress_ = 0;
  uint64_t lastStamp_ = 0;
  WorkItemPtr refineItem_;
};

}  // namespace tavelo
