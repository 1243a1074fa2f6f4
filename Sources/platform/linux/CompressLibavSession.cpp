/*
 * Runs a libavcodec encoder on a thread of its own. Properties are set first,
 * prepareToEncodeFrames then opens the encoder, and encodeFrame queues jobs that the output thread
 * takes one at a time: it wraps the picture in an AVFrame, sends it, collects finished packets and
 * answers the handlers in submission order. Session and thread share one Core, whose mutex guards
 * the queue and the state flags. The encoder context is used without the mutex: by the caller
 * until it is opened, by the output thread afterwards.
 */
#include "platform/linux/CompressLibavSession.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

#include "platform/linux/CompressAnnexB.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
}

namespace tavelo::platform::linux {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;

// Drops the reference that submit() put on the heap, once libavcodec releases its last reference
// to the buffer.
void releaseImage(void* opaque, uint8_t*) { delete static_cast<PixelBufferPtr*>(opaque); }

}  // namespace

// Held by both the session and its thread, so it outlives whichever goes first. It owns the
// context and the device reference (null except for VAAPI); the codec belongs to libavcodec and is
// not freed.
struct LibavSession::Core {
  struct Job {
    PixelBufferPtr image;
    MediaTime presentationTime;
    bool forceKey = false;
    CompressionOutputHandler handler;
  };

  const AVCodec* codec;
  AVCodecContext* context;
  EncoderFamily family;
  AVBufferRef* device;
  SessionKnobs knobs;

  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Job> jobs;
  bool stopping = false;
  // Refuses new jobs and silences handlers but leaves the thread running; stopping is what ends
  // it.
  bool invalidated = false;
  bool busy = false;
  bool opened = false;
  std::thread::id worker;

  // Output thread only.
  AVFrame* frame = nullptr;
  AVPacket* packet = nullptr;
  std::deque<CompressionOutputHandler> waiting;  // submitted, not yet answered, in order
  std::optional<int64_t> lastKeyNanos;
  AnnexBFramer framer;

  Core(const AVCodec* c, AVCodecContext* ctx, EncoderFamily f, AVBufferRef* d)
      : codec(c), context(ctx), family(f), device(d) {
    frame = av_frame_alloc();
    packet = av_packet_alloc();
  }
  // Frames still inside the encoder are not flushed: their pictures are released with the context
  // and their handlers are dropped unanswered.
  ~Core() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    av_buffer_unref(&device);
  }

  void run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return stopping || !jobs.empty(); });
        if (stopping) return;
        job = std::move(jobs.front());
        jobs.pop_front();
        // Set under the same lock as the pop, so invalidate() cannot find the queue empty and the
        // thread idle while a job is in hand.
        busy = true;
      }
      process(std::move(job));
      {
        std::lock_guard lock(mutex);
        busy = false;
      }
      changed.notify_all();
    }
  }

  // Handlers run only while the session is valid; invalidate() waits for a
  // running one to return.
  void answer(const CompressionOutputHandler& handler, Status status, CompressedSamplePtr sample) {
    {
      // The lock is released before the handler runs, so a handler may call encodeFrame or
      // invalidate without deadlocking. If another thread invalidates in between, busy is still
      // set and it waits.
      std::lock_guard lock(mutex);
      if (invalidated || stopping) return;
    }
    handler(status, std::move(sample));
  }

  void process(Job job) {
    bool ready;
    {
      std::lock_guard lock(mutex);
      ready = opened;
    }
    if (!ready) return answer(job.handler, kStatusInvalidSession, nullptr);
    if (!job.image || job.image->width() != context->width ||
        job.image->height() != context->height || !job.presentationTime.valid) {
      return answer(job.handler, kStatusParameterError, nullptr);
    }
    int64_t pts = job.presentationTime.valueIn(kNanosPerSecond);
    bool force = job.forceKey;
    // With an interval of 2 s and the last keyframe at 1,000,000,000 ns, a frame at 2,983,333,333
    // is left to the encoder and one at 3,000,000,000 is forced. Before the first keyframe there
    // is nothing to measure from.
    if (knobs.maxKeyFrameIntervalSeconds > 0 && lastKeyNanos &&
        pts - *lastKeyNanos >=
            static_cast<int64_t>(knobs.maxKeyFrameIntervalSeconds * kNanosPerSecond)) {
      force = true;
    }
    int result = submit(*job.image, job.image, pts, force);
    // A refused frame yields no packet, so its handler must stay out of waiting; otherwise later
    // packets would answer the wrong handlers.
    if (result < 0) return answer(job.handler, result, nullptr);
    waiting.push_back(std::move(job.handler));
    drain();
  }

  int submit(PixelBuffer& image, const PixelBufferPtr& holder, int64_t pts, bool force) {
    frame->format = AV_PIX_FMT_NV12;
    frame->width = image.width();
    frame->height = image.height();
    frame->data[0] = image.yPlane();
    frame->linesize[0] = image.yStride();
    frame->data[1] = image.uvPlane();
    frame->linesize[1] = image.uvStride();
    size_t bytes = static_cast<size_t>(image.yStride()) * image.height() +
                   static_cast<size_t>(image.uvStride()) * image.chromaHeight();
    // The frame refers to the picture instead of copying it; the reference
    // keeps the picture out of its pool until the encoder lets go.
    frame->buf[0] = av_buffer_create(image.yPlane(), bytes, releaseImage,
                                     new PixelBufferPtr(holder), AV_BUFFER_FLAG_READONLY);
    if (!frame->buf[0]) return AVERROR(ENOMEM);
    frame->pts = pts;
    frame->pict_type = force ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->color_range = AVCOL_RANGE_MPEG;
    frame->colorspace = AVCOL_SPC_BT709;
    int result;
    // Only contexts with a frame pool (VAAPI) need the picture uploaded to a surface. The transfer
    // copies pixels only, so the timestamp and picture type are carried over by hand; without them
    // the forced keyframe would be lost.
    if (context->hw_frames_ctx) {
      AVFrame* hw = av_frame_alloc();
      result = av_hwframe_get_buffer(context->hw_frames_ctx, hw, 0);
      if (result >= 0) result = av_hwframe_transfer_data(hw, frame, 0);
      if (result >= 0) {
        hw->pts = frame->pts;
        hw->pict_type = frame->pict_type;
        result = avcodec_send_frame(context, hw);
      }
      av_frame_free(&hw);
    } else {
      result = avcodec_send_frame(context, frame);
    }
    // The encoder holds its own reference if it still needs the picture; this drops ours so the
    // frame can be reused.
    av_frame_unref(frame);
    return result;
  }

  void drain() {
    // Ends when the encoder wants more input or reports an error. A frame may yield no packet yet,
    // in which case its handler stays in waiting for a later call.
    while (avcodec_receive_packet(context, packet) == 0) {
      auto sample = makeSample();
      av_packet_unref(packet);
      if (waiting.empty()) continue;
      auto handler = std::move(waiting.front());
      waiting.pop_front();
      answer(handler, 0, std::move(sample));
    }
  }

  CompressedSamplePtr makeSample() {
    bool key = (packet->flags & AV_PKT_FLAG_KEY) != 0;
    // Taken from the packet, so keyframes the encoder chose itself also restart the interval.
    // Packet times are nanoseconds because makeContext sets that time base.
    if (key) lastKeyNanos = packet->pts;
    return framer.sample({packet->data, static_cast<size_t>(packet->size)}, key,
                         MediaTime::fromNanos(static_cast<uint64_t>(packet->pts)));
  }
};

LibavSession::LibavSession(const AVCodec* codec, AVCodecContext* context, EncoderFamily family,
                           AVBufferRef* hardwareDevice)
    : core_(std::make_shared<Core>(codec, context, family, hardwareDevice)) {
  thread_ = std::thread([core = core_] { core->run(); });
  std::lock_guard lock(core_->mutex);
  core_->worker = thread_.get_id();
}

LibavSession::~LibavSession() {
  {
    // Setting the flag under the lock keeps the thread from missing it between its check and its
    // wait. Queued jobs are dropped without calling their handlers.
    std::lock_guard lock(core_->mutex);
    core_->stopping = true;
    core_->jobs.clear();
  }
  core_->changed.notify_all();
  if (thread_.get_id() == std::this_thread::get_id()) {
    // Released from inside one of its own handlers: the thread ends after the
    // handler returns and frees the encoder itself.
    thread_.detach();
  } else {
    thread_.join();
  }
}

Status LibavSession::setProperty(CompressionProperty key, const PropertyValue& value) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->opened) return kStatusPropertyNotSupported;
  }
  return applyProperty(core_->context, core_->family, key, value, core_->knobs);
}

Status LibavSession::prepareToEncodeFrames() {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->opened) return 0;
  }
  // Left until now so that bit rate and frame rate may be set in either order.
  int result = applyRateBound(core_->context, core_->family);
  if (result < 0) return result;
  result = avcodec_open2(core_->context, core_->codec, nullptr);
  if (result < 0) return result;
  std::lock_guard lock(core_->mutex);
  // Set only after a successful open; the output thread reads it under the same lock before
  // touching the context.
  core_->opened = true;
  return 0;
}

// Returning 0 means queued, not encoded. A frame queued before the encoder is open is accepted
// here and answered with kStatusInvalidSession on the output thread.
Status LibavSession::encodeFrame(PixelBufferPtr image, MediaTime presentationTime, MediaTime,
                                 const std::optional<FrameProperties>& frameProperties,
                                 CompressionOutputHandler handler) {
  {
    std::lock_guard lock(core_->mutex);
    if (core_->invalidated) return kStatusInvalidSession;
    core_->jobs.push_back({std::move(image), presentationTime,
                           frameProperties && frameProperties->forceKeyFrame, std::move(handler)});
  }
  core_->changed.notify_all();
  return 0;
}

void LibavSession::invalidate() {
  std::unique_lock lock(core_->mutex);
  core_->invalidated = true;
  core_->jobs.clear();
  // Called from a handler, waiting for busy to clear would be waiting for itself.
  if (std::this_thread::get_id() == core_->worker) return;
  core_->changed.wait(lock, [&] { return !core_->busy; });
}

}  // namespace tavelo::platform::linux
