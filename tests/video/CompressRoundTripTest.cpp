// Frames from the libavcodec compressor, framed as the stream server frames
// them (a configuration packet whenever the parameter sets are new, then one
// frame packet per access unit), read back as the phone reads them and decoded
// by FFmpeg's own H.264 decoder.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "link/PacketReader.h"
#include "link/Wire.h"
#include "platform/linux/CompressLibav.h"
#include "support/LogCapture.h"
#include "video/H264Encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace tavelo {
namespace {

// The phone side: packets in, pictures out, one per frame packet at once.
class PhoneDecoder {
 public:
  PhoneDecoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    context_->thread_count = 1;
    ok_ = avcodec_open2(context_, codec, nullptr) == 0;
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~PhoneDecoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  bool ok() const { return ok_; }

  // Returns the pictures this packet produced (copied as their Y, U, V means).
  struct Picture {
    int width, height;
    double y, u, v;
    AVColorRange range;
    AVColorSpace matrix;
    AVColorPrimaries primaries;
  };
  std::vector<Picture> feed(const Packet& received) {
    std::span<const uint8_t> payload = received.payload;
    std::vector<Picture> out;
    if (received.type == wire::kVideoConfig) {
      auto config = parseVideoConfig(payload);
      if (!config) return out;
      configWidth = config->width;
      configHeight = config->height;
      pending_.clear();
      for (const auto* set : {&config->sps, &config->pps}) {
        pending_.insert(pending_.end(), {0, 0, 0, 1});
        pending_.insert(pending_.end(), set->begin(), set->end());
      }
      return out;
    }
    auto frame = parseVideoFrame(payload);
    if (!frame) return out;
    std::vector<uint8_t> unit = std::move(pending_);
    pending_.clear();
    unit.insert(unit.end(), frame->accessUnit.begin(), frame->accessUnit.end());
    packet_->data = unit.data();
    packet_->size = static_cast<int>(unit.size());
    if (avcodec_send_packet(context_, packet_) < 0) return out;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      out.push_back({frame_->width, frame_->height, mean(0, 1), mean(1, 2), mean(2, 2),
                     frame_->color_range, frame_->colorspace, frame_->color_primaries});
      av_frame_unref(frame_);
    }
    return out;
  }
  uint32_t configWidth = 0, configHeight = 0;

 private:
  double mean(int plane, int sub) const {
    int w = (frame_->width + sub - 1) / sub, h = (frame_->height + sub - 1) / sub;
    double sum = 0;
    for (int y = 0; y < h; ++y) {
      const uint8_t* row = frame_->data[plane] + y * frame_->linesize[plane];
      for (int x = 0; x < w; ++x) sum += row[x];
    }
    return sum / (double(w) * h);
  }
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
  std::vector<uint8_t> pending_;
  bool ok_ = false;
};

TEST(CompressRoundTrip, SolidColourComesBackFromFfmpegsDecoder) {
  const int width = 640, height = 360, count = 12;
  platform::linux::LibavCompressorOptions options;
  options.threads = 2;
  auto compressor = std::make_shared<platform::linux::LibavCompressor>(options);
  // Before the encoder, whose output thread writes here until it is gone,
  // also when a wait below fails and the test returns early.
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<EncodedFrame> frames;
  testing::LogCapture log;
  auto encoder =
      H264Encoder::create(width, height, 60, 4'000'000, compressor, SteadyClock::shared());
  ASSERT_TRUE(encoder->setup());
  for (const auto& line : log.messages()) {
    EXPECT_EQ(line.find("ditolak"), std::string::npos) << line << ": every property maps";
  }

  encoder->onOutput = [&](EncodedFrame f) {
    std::lock_guard lock(mutex);
    frames.push_back(std::move(f));
    arrived.notify_all();
  };
  auto pool = platform::PixelBufferPool::create(width, height);
  const uint8_t Y = 81, Cb = 90, Cr = 240;  // BT.709 video-range red-ish
  for (int i = 0; i < count; ++i) {
    auto picture = pool->acquire();
    picture->fill(Y, Cb, Cr);
    encoder->encode(picture, 5000 + i, i == 6);
  }
  {
    std::unique_lock lock(mutex);
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return frames.size() == size_t(count); }));
  }

  // The stream server's framing.
  // The stream as the phone receives it, cut as the phone stand-in cuts it.
  std::vector<uint8_t> stream;
  auto append = [&stream](const std::vector<uint8_t>& bytes) {
    stream.insert(stream.end(), bytes.begin(), bytes.end());
  };
  std::optional<std::vector<uint8_t>> sentSps, sentPps;
  for (const auto& f : frames) {
    if (f.keyframe && f.sps && f.pps && (f.sps != sentSps || f.pps != sentPps)) {
      append(packet(wire::kVideoConfig, videoConfigPayload(width, height, *f.sps, *f.pps)));
      sentSps = f.sps;
      sentPps = f.pps;
    }
    append(packet(wire::kVideoFrame, videoFramePayload(f)));
  }

  PhoneDecoder phone;
  ASSERT_TRUE(phone.ok());
  int pictures = 0;
  for (const auto& p : splitPackets(stream)) {
    for (const auto& picture : phone.feed(p)) {
      SCOPED_TRACE(pictures);
      ++pictures;
      EXPECT_EQ(picture.width, width);
      EXPECT_EQ(picture.height, height);
      EXPECT_NEAR(picture.y, Y, 2.0);
      EXPECT_NEAR(picture.u, Cb, 2.0);
      EXPECT_NEAR(picture.v, Cr, 2.0);
      EXPECT_EQ(picture.range, AVCOL_RANGE_MPEG);
      EXPECT_EQ(picture.matrix, AVCOL_SPC_BT709);
      EXPECT_EQ(picture.primaries, AVCOL_PRI_BT709);
    }
  }
  EXPECT_EQ(phone.configWidth, uint32_t(width));
  EXPECT_EQ(pictures, count) << "every frame packet decodes at once, without a parser's delay";
}

}  // namespace
}  // namespace tavelo
