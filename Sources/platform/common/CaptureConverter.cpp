/*
 * Converts captured RGB pictures to NV12 by one of two paths, chosen once in the constructor. A
 * source of the output's size in a blue-first layout goes through the row converter, which can
 * redo just the changed rows and take the others from the previous picture. Anything else goes
 * through libswscale, which converts the whole picture each time with the context prepared in the
 * constructor.
 */
#include "platform/common/CaptureConverter.h"

#include <algorithm>
#include <cstring>

#include "platform/common/CaptureNv12.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace tavelo::platform {
namespace {

// Does nothing when the last reference goes: the pixels belong to the caller or to the
// PixelBuffer, and freeing them here would free them twice.
void keep(void*, uint8_t*) {}

// A frame that refers to memory it does not own: sws_scale_frame takes
// references, and an unreferenced frame would be copied first.
bool wrap(AVFrame* frame, uint8_t* data, size_t size) {
  frame->buf[0] = av_buffer_create(data, size, keep, nullptr, 0);
  return frame->buf[0] != nullptr;
}

AVPixelFormat formatOf(SourceLayout layout) {
  switch (layout) {
    case SourceLayout::bgra:
      return AV_PIX_FMT_BGRA;
    case SourceLayout::rgbx:
      return AV_PIX_FMT_RGB0;
    case SourceLayout::bgrx:
      break;
  }
  return AV_PIX_FMT_BGR0;
}

}  // namespace

CaptureConverter::CaptureConverter(int sourceWidth, int sourceHeight, int width, int height,
                                   int threads, SourceLayout layout)
    : sourceWidth_(sourceWidth),
      sourceHeight_(sourceHeight),
      sourceFormat_(formatOf(layout)),
      rows_(sourceWidth == width && sourceHeight == height && layout != SourceLayout::rgbx) {
  // The row path needs no swscale context. On the other path, a setup failure leaves without
  // storing one, and scale() then returns false.
  if (rows_) return;
  SwsContext* c = sws_alloc_context();
  if (!c) return;
  bool scaling = sourceWidth != width || sourceHeight != height;
  // Same size: nothing to interpolate, only the chroma to subsample.
  int64_t flags = scaling ? SWS_BILINEAR : SWS_POINT;
  bool set = av_opt_set_int(c, "srcw", sourceWidth, 0) >= 0 &&
             av_opt_set_int(c, "srch", sourceHeight, 0) >= 0 &&
             av_opt_set_int(c, "src_format", sourceFormat_, 0) >= 0 &&
             av_opt_set_int(c, "dstw", width, 0) >= 0 &&
             av_opt_set_int(c, "dsth", height, 0) >= 0 &&
             av_opt_set_int(c, "dst_format", AV_PIX_FMT_NV12, 0) >= 0 &&
             av_opt_set_int(c, "sws_flags", flags, 0) >= 0 &&
             av_opt_set_int(c, "threads", threads, 0) >= 0;
  if (!set || sws_init_context(c, nullptr, nullptr) < 0) {
    sws_freeContext(c);
    return;
  }
  // The closing arguments leave the picture's look alone: brightness 0, and contrast and
  // saturation 1.0 in 16.16 fixed point (1 << 16).
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Source: full-range RGB. Destination: BT.709 matrix, video range.
  sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  context_ = c;
}

CaptureConverter::~CaptureConverter() { sws_freeContext(context_); }

bool CaptureConverter::convert(const uint8_t* source, int sourceStride, PixelBuffer& out) {
  ChangedRows all(out.height());
  all.addAll();
  return convert(source, sourceStride, out, all, nullptr);
}

bool CaptureConverter::convert(const uint8_t* source, int sourceStride, PixelBuffer& out,
                               const ChangedRows& rows, const PixelBuffer* previous) {
  if (!rows_) return scale(source, sourceStride, out);
  // Old rows can be reused only if both pictures have the same size and stride, since whole
  // strides are copied. `previous` must hold the picture that `rows` was measured against, or
  // stale rows would show.
  bool keep = previous && previous->width() == out.width() && previous->height() == out.height() &&
              previous->yStride() == out.yStride() && !rows.all();
  if (!keep) {
    convertBgrxRowsToNv12(source, sourceStride, 0, out.height(), out);
    return true;
  }
  auto copyFromPrevious = [&](int top, int bottom) {
    // When the previous picture is `out` itself, its unchanged rows are already in place, and
    // memcpy must not be given overlapping memory.
    if (top >= bottom || previous == &out) return;
    std::memcpy(out.yPlane() + static_cast<size_t>(top) * out.yStride(),
                previous->yPlane() + static_cast<size_t>(top) * out.yStride(),
                static_cast<size_t>(bottom - top) * out.yStride());
    // One chroma row serves two luma rows, so the end rounds up: luma rows 4 to 7 (end excluded)
    // of a picture 7 high take chroma rows 2 and 3, the last for luma row 6 alone.
    int chromaTop = top / 2, chromaBottom = (bottom + 1) / 2;
    std::memcpy(out.uvPlane() + static_cast<size_t>(chromaTop) * out.uvStride(),
                previous->uvPlane() + static_cast<size_t>(chromaTop) * out.uvStride(),
                static_cast<size_t>(chromaBottom - chromaTop) * out.uvStride());
  };
  int done = 0;  // rows above this are in `out`
  // Fills the gaps between spans, which must come in ascending order. With height 100 and spans
  // 10-20 and 40-50, it copies 0-10, 20-40 and 50-100 and converts the rest.
  for (const auto& span : rows.spans()) {
    copyFromPrevious(done, span.top);
    convertBgrxRowsToNv12(source, sourceStride, span.top, span.bottom, out);
    done = span.bottom;
  }
  copyFromPrevious(done, out.height());
  return true;
}

// Converts only the changed rows inside [top, bottom): a band 100-200 and a span 150-250 give
// 150-200. Unlike convert(), it copies no unchanged rows and does not look at rows_, so the source
// must suit the row converter.
void CaptureConverter::convertBand(const uint8_t* source, int sourceStride, PixelBuffer& out,
                                   const ChangedRows& rows, int top, int bottom) const {
  for (const auto& span : rows.spans()) {
    int from = std::max(top, span.top), to = std::min(bottom, span.bottom);
    if (from < to) convertBgrxRowsToNv12(source, sourceStride, from, to, out);
  }
}

bool CaptureConverter::scale(const uint8_t* source, int sourceStride, PixelBuffer& out) {
  if (!context_) return false;
  AVFrame* src = av_frame_alloc();
  AVFrame* dst = av_frame_alloc();
  bool ok = src && dst;
  if (ok) {
    src->format = sourceFormat_;
    src->width = sourceWidth_;
    src->height = sourceHeight_;
    src->data[0] = const_cast<uint8_t*>(source);
    src->linesize[0] = sourceStride;
    dst->format = AV_PIX_FMT_NV12;
    dst->width = out.width();
    dst->height = out.height();
    dst->data[0] = out.yPlane();
    dst->linesize[0] = out.yStride();
    dst->data[1] = out.uvPlane();
    dst->linesize[1] = out.uvStride();
    // One reference covers both planes, because the chroma plane directly follows the luma plane
    // in a PixelBuffer.
    size_t outBytes = static_cast<size_t>(out.yStride()) * out.height() +
                      static_cast<size_t>(out.uvStride()) * out.chromaHeight();
    ok = wrap(src, const_cast<uint8_t*>(source),
              static_cast<size_t>(sourceStride) * sourceHeight_) &&
         wrap(dst, out.yPlane(), outBytes) && sws_scale_frame(context_, dst, src) >= 0;
  }
  // Reached on failure too: av_frame_free accepts a null frame, and it drops the references made
  // by wrap() without touching the pixels.
  av_frame_free(&src);
  av_frame_free(&dst);
  return ok;
}

}  // namespace tavelo::platform
