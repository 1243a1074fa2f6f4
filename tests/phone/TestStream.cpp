/*
 * Encodes solid-colour pictures to H.264 and cuts the encoder's output into the pieces an
 * EncodedFrame holds. encodeColours fills one reused YUV picture per colour through toYuv, sends
 * it to libx264, and passes each packet that comes back to split, which sorts its NAL units. The
 * scheme relies on one packet out for one picture in: the encoder is never flushed, and the frame
 * count is compared with the colour count at the end.
 */
#include "TestStream.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cmath>

namespace tavelo::testing {

namespace {

// BT.709 video-range YUV of an RGB colour.
void toYuv(uint32_t rgb, uint8_t& y, uint8_t& u, uint8_t& v) {
  double r = ((rgb >> 16) & 0xff) / 255.0, g = ((rgb >> 8) & 0xff) / 255.0,
         b = (rgb & 0xff) / 255.0;
  // White gives ey = 1 and Y = 235 with both chroma values at 128; pure red gives ey = 0.2126 and
  // (Y, U, V) = (63, 102, 240).
  double ey = 0.2126 * r + 0.7152 * g + 0.0722 * b;
  double cb = (b - ey) / 1.8556, cr = (r - ey) / 1.5748;
  y = static_cast<uint8_t>(std::lround(16 + 219 * ey));
  u = static_cast<uint8_t>(std::lround(128 + 224 * cb));
  v = static_cast<uint8_t>(std::lround(128 + 224 * cr));
}

// Splits Annex B output into parameter sets and the rest.
void split(const uint8_t* data, size_t size, EncodedFrame& out) {
  std::vector<std::pair<size_t, size_t>> nals;  // start of NAL body, end
  size_t i = 0, start = SIZE_MAX;
  while (i + 3 <= size) {
    bool sc3 = data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1;
    if (sc3) {
      if (start != SIZE_MAX) {
        // Zeros before a start code are not part of the NAL: in 00 00 00 01 the three-byte match
        // begins at the second zero, so the first would otherwise stay on the end of the previous
        // NAL.
        size_t end = i;
        while (end > start && data[end - 1] == 0) --end;
        nals.emplace_back(start, end);
      }
      start = i + 3;
      i += 3;
    } else {
      ++i;
    }
  }
  if (start != SIZE_MAX) nals.emplace_back(start, size);
  for (auto [s, e] : nals) {
    int type = data[s] & 0x1f;
    std::vector<uint8_t> nal(data + s, data + e);
    if (type == 7) {
      out.sps = nal;
    } else if (type == 8) {
      out.pps = nal;
    } else if (type != 9) {  // access unit delimiters are left out, as the encoder does
      static const uint8_t kStart[4] = {0, 0, 0, 1};
      out.data.insert(out.data.end(), kStart, kStart + 4);
      out.data.insert(out.data.end(), nal.begin(), nal.end());
    }
  }
}

}  // namespace

TestStream encodeColours(int width, int height, const std::vector<uint32_t>& colours,
                         const std::vector<size_t>& keyframes) {
  TestStream result;
  const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
  if (codec == nullptr) {
    result.error = "this FFmpeg has no libx264";
    return result;
  }
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_YUV420P;
  ctx->time_base = AVRational{1, 60};
  ctx->gop_size = 1000;
  ctx->max_b_frames = 0;
  ctx->thread_count = 1;
  ctx->colorspace = AVCOL_SPC_BT709;
  ctx->color_range = AVCOL_RANGE_MPEG;
  av_opt_set(ctx->priv_data, "preset", "ultrafast", 0);
  // Without look-ahead or B-frames a picture's packet comes out as soon as it is sent, which the
  // use of n for the timestamp below needs.
  av_opt_set(ctx->priv_data, "tune", "zerolatency", 0);
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    result.error = "cannot open libx264";
    avcodec_free_context(&ctx);
    return result;
  }
  AVFrame* frame = av_frame_alloc();
  frame->format = ctx->pix_fmt;
  frame->width = width;
  frame->height = height;
  av_frame_get_buffer(frame, 0);
  AVPacket* pkt = av_packet_alloc();
  for (size_t n = 0; n < colours.size(); ++n) {
    // The encoder may still hold a reference to the last picture's buffer, which must then not be
    // overwritten in place.
    av_frame_make_writable(frame);
    uint8_t y, u, v;
    toYuv(colours[n], y, u, v);
    for (int row = 0; row < height; ++row)
      std::fill_n(frame->data[0] + row * frame->linesize[0], width, y);
    for (int row = 0; row < (height + 1) / 2; ++row) {
      std::fill_n(frame->data[1] + row * frame->linesize[1], (width + 1) / 2, u);
      std::fill_n(frame->data[2] + row * frame->linesize[2], (width + 1) / 2, v);
    }
    frame->pts = static_cast<int64_t>(n);
    bool key = n == 0 || std::find(keyframes.begin(), keyframes.end(), n) != keyframes.end();
    frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    frame->key_frame = key ? 1 : 0;
    avcodec_send_frame(ctx, frame);
    while (avcodec_receive_packet(ctx, pkt) == 0) {
      EncodedFrame f;
      f.keyframe = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
      split(pkt->data, static_cast<size_t>(pkt->size), f);
      // An SPS or PPS that came with a non-key picture is dropped, so parameter sets travel with
      // keyframes alone.
      if (!f.keyframe) {
        f.sps.reset();
        f.pps.reset();
      }
      // Nanoseconds at 60 frames a second, starting at one second: picture 3 gets 1,050,000,001.
      f.captureTS = 1'000'000'000ULL + n * 16'666'667ULL;
      result.frames.push_back(std::move(f));
      av_packet_unref(pkt);
    }
  }
  av_packet_free(&pkt);
  av_frame_free(&frame);
  avcodec_free_context(&ctx);
  if (result.frames.size() != colours.size()) result.error = "libx264 held frames back";
  return result;
}

}  // namespace tavelo::testing
