/*
 * Converts planar YUV pixels to RGB and writes pictures out as PNG files. Both the averaging and
 * the whole-picture conversion go through the single-pixel lookup, so range and matrix handling
 * live in one place. Saving a picture converts it to packed RGB first, then hands that to the
 * raw-pixel writer, which encodes a single frame with FFmpeg and moves the finished file into
 * place. Failures come back as text, and an empty string means success.
 */
#include "phone/lib/Picture.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
}

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace tavelo::phone {

// For example, (10, 20, 30) against (15, 12, 30) differs by 5, 8 and 0, so the distance is 8.
int colourDistance(Rgb a, Rgb b) {
  return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

namespace {

int clampByte(double v) { return static_cast<int>(std::lround(std::clamp(v, 0.0, 255.0))); }

}  // namespace

// An empty picture gives black, which also keeps the clamps below from getting an upper bound
// under zero.
Rgb Picture::rgbAt(int px, int py) const {
  if (empty()) return {};
  px = std::clamp(px, 0, width - 1);
  py = std::clamp(py, 0, height - 1);
  double luma = y[static_cast<size_t>(py) * width + px];
  // Each chroma sample covers a 2x2 block of luma. In a picture 5 wide, chroma rows hold 3
  // samples, so pixel (4, 3) reads index 1 * 3 + 2 = 5.
  size_t c = static_cast<size_t>(py / 2) * chromaWidth() + px / 2;
  double cb = u[c] - 128.0;
  double cr = v[c] - 128.0;
  // Video range puts luma in 16..235 and chroma in 16..240; both are stretched to full scale here,
  // so luma 235 becomes 219 * 255 / 219 = 255.
  if (!fullRange) {
    luma = (luma - 16.0) * 255.0 / 219.0;
    cb = cb * 255.0 / 224.0;
    cr = cr * 255.0 / 224.0;
  }
  // Kr/Kb of the matrix: BT.709 unless the stream says BT.601.
  const double kr = bt601 ? 0.299 : 0.2126;
  const double kb = bt601 ? 0.114 : 0.0722;
  // The three luma weights add up to one, so green follows from luma once red and blue are known.
  // With cb and cr at zero all three channels equal luma, which keeps greys grey.
  const double kg = 1.0 - kr - kb;
  double r = luma + 2.0 * (1.0 - kr) * cr;
  double b = luma + 2.0 * (1.0 - kb) * cb;
  double g = luma - (2.0 * kb * (1.0 - kb) * cb + 2.0 * kr * (1.0 - kr) * cr) / kg;
  return {clampByte(r), clampByte(g), clampByte(b)};
}

// Positions past the border are clamped by rgbAt, so edge pixels count more than once there and
// the divisor stays (2 * radius + 1) squared, 9 for radius 1. A negative radius takes no samples
// and gives black.
Rgb Picture::meanRgb(int cx, int cy, int radius) const {
  long r = 0, g = 0, b = 0, n = 0;
  for (int dy = -radius; dy <= radius; ++dy) {
    for (int dx = -radius; dx <= radius; ++dx) {
      Rgb p = rgbAt(cx + dx, cy + dy);
      r += p.r;
      g += p.g;
      b += p.b;
      ++n;
    }
  }
  if (n == 0) return {};
  return {static_cast<int>(r / n), static_cast<int>(g / n), static_cast<int>(b / n)};
}

std::vector<uint8_t> Picture::toRgb24() const {
  // The max() calls keep a negative size from turning into a huge unsigned allocation.
  std::vector<uint8_t> out(static_cast<size_t>(std::max(width, 0)) * std::max(height, 0) * 3);
  size_t i = 0;
  for (int row = 0; row < height; ++row) {
    for (int col = 0; col < width; ++col) {
      Rgb p = rgbAt(col, row);
      out[i++] = static_cast<uint8_t>(p.r);
      out[i++] = static_cast<uint8_t>(p.g);
      out[i++] = static_cast<uint8_t>(p.b);
    }
  }
  return out;
}

std::string savePng(const Picture& picture, const std::string& path) {
  if (picture.empty()) return "no picture to save yet";
  auto rgb = picture.toRgb24();
  return savePngRgb24(rgb.data(), picture.width, picture.height, path);
}

std::string savePngRgb24(const uint8_t* rgb, int width, int height, const std::string& path) {
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (codec == nullptr) return "this FFmpeg has no PNG encoder";
  // FFmpeg's free functions take the address of the pointer, so small wrappers adapt them to
  // unique_ptr and every early return below releases what was allocated.
  auto freeContext = [](AVCodecContext* c) { avcodec_free_context(&c); };
  std::unique_ptr<AVCodecContext, decltype(freeContext)> ctx(avcodec_alloc_context3(codec),
                                                             freeContext);
  auto freeFrame = [](AVFrame* f) { av_frame_free(&f); };
  std::unique_ptr<AVFrame, decltype(freeFrame)> frame(av_frame_alloc(), freeFrame);
  auto freePacket = [](AVPacket* p) { av_packet_free(&p); };
  std::unique_ptr<AVPacket, decltype(freePacket)> pkt(av_packet_alloc(), freePacket);
  if (!ctx || !frame || !pkt) return "out of memory";
  ctx->width = width;
  ctx->height = height;
  ctx->pix_fmt = AV_PIX_FMT_RGB24;
  // A still picture has no timing, but FFmpeg expects a video encoder to have a time base.
  ctx->time_base = AVRational{1, 1};
  if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return "cannot open the PNG encoder";
  frame->format = AV_PIX_FMT_RGB24;
  frame->width = width;
  frame->height = height;
  // The encoder only reads the frame; it points at the caller's pixels.
  av_image_fill_arrays(frame->data, frame->linesize, rgb, AV_PIX_FMT_RGB24, width, height, 1);
  if (avcodec_send_frame(ctx.get(), frame.get()) < 0) return "the PNG encoder refused the picture";
  if (avcodec_receive_packet(ctx.get(), pkt.get()) < 0) return "the PNG encoder gave no output";
  std::string tmp = path + ".part";
  FILE* f = std::fopen(tmp.c_str(), "wb");
  if (f == nullptr) return "cannot write " + tmp;
  bool ok = std::fwrite(pkt->data, 1, static_cast<size_t>(pkt->size), f) ==
            static_cast<size_t>(pkt->size);
  // fclose() stands first so that it runs even after a short write. It also flushes buffered
  // bytes, so a full disk may show up only here.
  ok = std::fclose(f) == 0 && ok;
  // Renamed into place so that a viewer never sees half a file.
  if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    return "cannot write " + path;
  }
  return {};
}

}  // namespace tavelo::phone
