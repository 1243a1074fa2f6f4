/*
 * Feeds H.264 access units to FFmpeg one at a time and copies each good picture into the caller's
 * planar buffers. setParameterSets() stores SPS and PPS, and the next decode() puts them in front
 * of its bytes, sends the packet, takes at most one frame back and hands it to copyOut(). Failures
 * come back as text in the Result. An error while opening is kept in openError_ and returned by
 * later decode() calls.
 */
#include "phone/lib/H264Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/pixdesc.h>
}

#include <chrono>
#include <cstring>

namespace tavelo::phone {

namespace {

std::string avError(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// Annex B separates NAL units by start codes, and the parameter sets arrive without them.
void appendNal(std::vector<uint8_t>& out, std::span<const uint8_t> nal) {
  static const uint8_t kStartCode[4] = {0, 0, 0, 1};
  out.insert(out.end(), kStartCode, kStartCode + 4);
  out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace

// After a failure the object stays usable: decode() checks openError_ before it touches the
// context, and the free functions in the destructor accept pointers that are still null.
H264Decoder::H264Decoder() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  if (codec == nullptr) {
    openError_ = "this FFmpeg has no H.264 decoder";
    return;
  }
  ctx_ = avcodec_alloc_context3(codec);
  frame_ = av_frame_alloc();
  packet_ = av_packet_alloc();
  if (ctx_ == nullptr || frame_ == nullptr || packet_ == nullptr) {
    openError_ = "out of memory";
    return;
  }
  ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ctx_->flags2 |= AV_CODEC_FLAG2_FAST;
  // Frame threads would hold pictures back by one frame per thread.
  ctx_->thread_count = 1;
  ctx_->thread_type = FF_THREAD_SLICE;
  int rc = avcodec_open2(ctx_, codec, nullptr);
  if (rc < 0) openError_ = "cannot open the H.264 decoder: " + avError(rc);
}

H264Decoder::~H264Decoder() {
  av_packet_free(&packet_);
  av_frame_free(&frame_);
  avcodec_free_context(&ctx_);
}

void H264Decoder::setParameterSets(std::span<const uint8_t> sps, std::span<const uint8_t> pps) {
  // Sets not yet sent are replaced, not added to. The bytes are copied, so the caller's spans need
  // not outlive the call.
  pendingParameterSets_.clear();
  if (!sps.empty()) appendNal(pendingParameterSets_, sps);
  if (!pps.empty()) appendNal(pendingParameterSets_, pps);
}

H264Decoder::Result H264Decoder::decode(std::span<const uint8_t> accessUnit, uint64_t captureTS,
                                        Picture& out) {
  Result result;
  if (!openError_.empty()) {
    result.error = openError_;
    return result;
  }
  std::span<const uint8_t> input = accessUnit;
  if (!pendingParameterSets_.empty()) {
    // A 10-byte SPS and a 4-byte PPS put 22 bytes, start codes included, before the access unit.
    // joined_ is a member because `input` points into it until the packet is sent, and it keeps
    // its memory for the next use.
    joined_.assign(pendingParameterSets_.begin(), pendingParameterSets_.end());
    joined_.insert(joined_.end(), accessUnit.begin(), accessUnit.end());
    input = joined_;
    // Cleared before decoding, so the sets go out once even if this access unit fails.
    pendingParameterSets_.clear();
  }
  if (input.empty()) {
    // An empty access unit carries no picture; there is nothing to decode.
    result.ok = true;
    return result;
  }
  // The packet borrows the bytes; the decoder copies what it keeps because
  // the packet is not reference-counted.
  packet_->data = const_cast<uint8_t*>(input.data());
  packet_->size = static_cast<int>(input.size());
  packet_->pts = static_cast<int64_t>(captureTS);
  auto started = std::chrono::steady_clock::now();
  int rc = avcodec_send_packet(ctx_, packet_);
  // Drops the borrowed pointer, so that the long-lived packet does not refer to bytes the caller
  // may free after this call.
  packet_->data = nullptr;
  packet_->size = 0;
  if (rc < 0) {
    result.error = avError(rc);
    return result;
  }
  rc = avcodec_receive_frame(ctx_, frame_);
  if (rc == AVERROR(EAGAIN)) {
    // With low delay and no frame threads every access unit with a slice
    // gives its picture at once; none means the decoder dropped it, which
    // it does for frames that refer to pictures it never had.
    result.error = "no picture (nothing to predict it from; a keyframe is needed)";
    return result;
  }
  if (rc < 0) {
    result.error = avError(rc);
    return result;
  }
  // The flags have to be read before av_frame_unref() below resets the frame. The copy is made
  // even for a corrupt frame, so `out` may change on an error; rely on it only when `picture` is
  // set.
  bool corrupt = (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0;
  bool copied = copyOut(out, captureTS);
  // The measured time covers sending, decoding and the copy.
  out.decodeNanos = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::steady_clock::now() - started)
                                              .count());
  av_frame_unref(frame_);
  if (corrupt) {
    result.error = "the picture decoded with errors (missing reference?)";
    return result;
  }
  if (!copied) {
    result.error = "the decoder gave a picture format the stand-in does not read";
    return result;
  }
  result.ok = true;
  result.picture = true;
  return result;
}

// Returns false before touching `out` when the format is neither planar 4:2:0 nor NV12.
bool H264Decoder::copyOut(Picture& out, uint64_t captureTS) {
  auto format = static_cast<AVPixelFormat>(frame_->format);
  bool planar = format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
  bool nv12 = format == AV_PIX_FMT_NV12;
  if (!planar && !nv12) return false;
  out.width = frame_->width;
  out.height = frame_->height;
  out.captureTS = captureTS;
  // The J format implies full range by itself; with the others the frame's own colour range tells.
  // A colour space other than these two, an unspecified one included, leaves bt601 false.
  out.fullRange = format == AV_PIX_FMT_YUVJ420P || frame_->color_range == AVCOL_RANGE_JPEG;
  out.bt601 = frame_->colorspace == AVCOL_SPC_BT470BG || frame_->colorspace == AVCOL_SPC_SMPTE170M;
  const size_t w = static_cast<size_t>(out.width);
  const size_t cw = static_cast<size_t>(out.chromaWidth());
  const size_t ch = static_cast<size_t>(out.chromaHeight());
  out.y.resize(w * out.height);
  out.u.resize(cw * ch);
  out.v.resize(cw * ch);
  // Rows are copied singly because FFmpeg may pad them. With a line size of 1088 for a 1080-wide
  // picture, the last 8 bytes of each row are left behind and `out` is packed tight.
  for (int row = 0; row < out.height; ++row) {
    std::memcpy(&out.y[row * w], frame_->data[0] + row * frame_->linesize[0], w);
  }
  for (size_t row = 0; row < ch; ++row) {
    if (planar) {
      std::memcpy(&out.u[row * cw], frame_->data[1] + row * frame_->linesize[1], cw);
      std::memcpy(&out.v[row * cw], frame_->data[2] + row * frame_->linesize[2], cw);
    } else {
      const uint8_t* src = frame_->data[1] + row * frame_->linesize[1];
      // NV12 keeps U and V interleaved in one plane, so column 3 takes U from byte 6 and V from
      // byte 7.
      for (size_t col = 0; col < cw; ++col) {
        out.u[row * cw + col] = src[2 * col];
        out.v[row * cw + col] = src[2 * col + 1];
      }
    }
  }
  return true;
}

}  // namespace tavelo::phone
