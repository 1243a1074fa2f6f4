// The software encoder on libx264's own API, decoded by FFmpeg: every
// quantiser the rate control asks for is the one a frame is coded at (x264
// would otherwise clamp it to the narrow span of its own I/P/B constants), a
// refinement of an unchanged picture makes it sharper, and the stream is
// Constrained Baseline with parameter sets on keyframes.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/linux/CompressX264Session.h"
#include "video/DesktopContent.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace tavelo {
namespace {

using namespace platform;

constexpr int kWidth = 640;
constexpr int kHeight = 360;

struct Coded {
  std::vector<uint8_t> annexB;  // parameter sets first on a keyframe
  size_t bytes = 0;             // the access unit alone
  bool key = false;
};

class Session {
 public:
  Session() : session_(std::make_shared<linux::X264Session>(kWidth, kHeight, 2)) {
    session_->setProperty(CompressionProperty::realTime, true);
    session_->setProperty(CompressionProperty::prioritizeEncodingSpeedOverQuality, true);
    session_->setProperty(CompressionProperty::allowFrameReordering, false);
    session_->setProperty(CompressionProperty::profileLevel,
                          std::string(kProfileLevelH264ConstrainedHighAutoLevel));
    EXPECT_EQ(session_->prepareToEncodeFrames(), 0);
  }

  Coded encode(const PixelBufferPtr& picture, int quantizer, bool key) {
    std::mutex mutex;
    std::condition_variable done;
    CompressedSamplePtr out;
    bool answered = false;
    session_->encodeFrame(picture, MediaTime::fromNanos(++pts_ * 16'666'667), MediaTime::invalid(),
                          FrameProperties{key, quantizer}, [&](Status, CompressedSamplePtr sample) {
                            std::lock_guard lock(mutex);
                            out = std::move(sample);
                            answered = true;
                            done.notify_all();
                          });
    std::unique_lock lock(mutex);
    EXPECT_TRUE(done.wait_for(lock, std::chrono::seconds(60), [&] { return answered; }))
        << "the session's answer";
    Coded coded;
    if (!out) return coded;
    coded.key = out->keyframe;
    if (coded.key && out->parameterSets) {
      for (const auto* set : {&out->parameterSets->sps, &out->parameterSets->pps}) {
        coded.annexB.insert(coded.annexB.end(), {0, 0, 0, 1});
        coded.annexB.insert(coded.annexB.end(), set->begin(), set->end());
      }
    }
    coded.bytes = out->data.size();
    coded.annexB.insert(coded.annexB.end(), out->data.begin(), out->data.end());
    return coded;
  }

 private:
  std::shared_ptr<linux::X264Session> session_;
  int64_t pts_ = 0;
};

class Decoder {
 public:
  Decoder() {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    context_ = avcodec_alloc_context3(codec);
    avcodec_open2(context_, codec, nullptr);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_free_context(&context_);
  }
  // PSNR of the luma of the picture `coded` decodes to, against `source`;
  // negative when it decoded to nothing.
  double psnr(Coded& coded, const PixelBuffer& source) {
    packet_->data = coded.annexB.data();
    packet_->size = static_cast<int>(coded.annexB.size());
    if (avcodec_send_packet(context_, packet_) < 0) return -1;
    double result = -1;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      double squares = 0;
      for (int y = 0; y < source.height(); ++y) {
        const uint8_t* a = frame_->data[0] + y * frame_->linesize[0];
        const uint8_t* b = source.yPlane() + y * source.yStride();
        for (int x = 0; x < source.width(); ++x) squares += (a[x] - b[x]) * (a[x] - b[x]);
      }
      double mse = squares / (double(source.width()) * source.height());
      result = mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
      profile = context_->profile;
      av_frame_unref(frame_);
    }
    return result;
  }
  int profile = 0;

 private:
  AVCodecContext* context_ = nullptr;
  AVFrame* frame_ = nullptr;
  AVPacket* packet_ = nullptr;
};

PixelBufferPtr textPicture(PixelBufferPool& pool) {
  auto picture = pool.acquire();
  testing::fillRect(*picture, 0, 0, kWidth, kHeight, 235, 128, 128);
  testing::textBlock(*picture, 0, 0, kWidth, kHeight, 5);
  return picture;
}

TEST(X264Session, CodesEachFrameAtTheQuantiserAskedForAcrossTheWholeRange) {
  auto pool = PixelBufferPool::create(kWidth, kHeight);
  auto picture = textPicture(*pool);
  struct Case {
    int quantizer;
    double minPsnr, maxPsnr;
  };
  std::vector<size_t> sizes;
  for (const Case& c : {Case{12, 48, 99}, Case{22, 40, 48}, Case{51, 0, 20}}) {
    SCOPED_TRACE(c.quantizer);
    Session session;
    Decoder decoder;
    Coded coded = session.encode(picture, c.quantizer, true);
    ASSERT_TRUE(coded.key);
    double psnr = decoder.psnr(coded, *picture);
    EXPECT_GE(psnr, c.minPsnr);
    EXPECT_LE(psnr, c.maxPsnr);
    EXPECT_EQ(decoder.profile, FF_PROFILE_H264_CONSTRAINED_BASELINE);
    sizes.push_back(coded.bytes);
  }
  EXPECT_GT(sizes[0], sizes[1] * 13 / 10);
  EXPECT_GT(sizes[1], 2 * sizes[2]);
}

TEST(X264Session, RefiningAnUnchangedPictureMakesItSharp) {
  auto pool = PixelBufferPool::create(kWidth, kHeight);
  auto picture = textPicture(*pool);
  Session session;
  Decoder decoder;
  Coded key = session.encode(picture, 40, true);
  double coarse = decoder.psnr(key, *picture);
  EXPECT_LT(coarse, 30);
  Coded refined = session.encode(picture, 22, false);
  EXPECT_FALSE(refined.key);
  double sharp = decoder.psnr(refined, *picture);
  EXPECT_GE(sharp, 40) << "from " << coarse;
  // Once at the quantiser, the same picture again costs next to nothing.
  Coded again = session.encode(picture, 22, false);
  EXPECT_LT(again.bytes, 200u);
  EXPECT_GE(decoder.psnr(again, *picture), sharp - 0.1);
}

}  // namespace
}  // namespace tavelo
