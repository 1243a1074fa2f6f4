// The software encoder on libx264's own API, decoded by FFmpeg: every
// quantiser the rate control asks for is the one a frame is coded at (x264
// would otherwise clamp it to the narrow span of its own I/P/B constants), a
// refinement of an unchanged picture makes it sharper, blocks outside the
// rows the caller says changed are left as they were (and still refined
// where they were coded coarser), and the stream is Constrained Baseline
// with parameter sets on keyframes.
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <optional>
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

  Coded encode(const PixelBufferPtr& picture, int quantizer, bool key,
               std::optional<std::vector<RowSpan>> changedRows = std::nullopt) {
    std::mutex mutex;
    std::condition_variable done;
    CompressedSamplePtr out;
    bool answered = false;
    session_->encodeFrame(picture, MediaTime::fromNanos(++pts_ * 16'666'667), MediaTime::invalid(),
                          FrameProperties{key, quantizer, std::move(changedRows)},
                          [&](Status, CompressedSamplePtr sample) {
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
  // PSNR of the luma of the picture `coded` decodes to, against `source`,
  // over rows [top, bottom) (all by default); negative when it decoded to
  // nothing.
  double psnr(Coded& coded, const PixelBuffer& source, int top = 0, int bottom = -1) {
    if (bottom < 0) bottom = source.height();
    packet_->data = coded.annexB.data();
    packet_->size = static_cast<int>(coded.annexB.size());
    if (avcodec_send_packet(context_, packet_) < 0) return -1;
    double result = -1;
    while (avcodec_receive_frame(context_, frame_) == 0) {
      double squares = 0;
      for (int y = top; y < bottom; ++y) {
        const uint8_t* a = frame_->data[0] + y * frame_->linesize[0];
        const uint8_t* b = source.yPlane() + y * source.yStride();
        for (int x = 0; x < source.width(); ++x) squares += (a[x] - b[x]) * (a[x] - b[x]);
      }
      double mse = squares / (double(source.width()) * (bottom - top));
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

// A session that has coded a page of text sharply as its keyframe, the
// picture it refers to for what comes next.
class X264SessionAfterASharpKey : public ::testing::Test {
 protected:
  void SetUp() override {
    Coded key = session.encode(first, 22, true);
    ASSERT_GE(decoder.psnr(key, *first), 40);
  }
  std::shared_ptr<PixelBufferPool> pool = PixelBufferPool::create(kWidth, kHeight);
  PixelBufferPtr first = textPicture(*pool);
  Session session;
  Decoder decoder;
};

// The caller's word on which rows changed: x264 leaves the blocks of the
// other rows as they were, without a look (a picture that changed there
// regardless keeps its old rows: the word is trusted), codes the rows named,
// and still refines blocks the picture before coded coarser than asked.
TEST_F(X264SessionAfterASharpKey, BlocksOutsideTheRowsSaidToChangeAreLeftAndStillRefined) {
  // Rows 160 to 191 change, and so, unannounced, do rows 0 to 31.
  auto second = textPicture(*pool);
  testing::fillRect(*second, 0, 160, kWidth, 32, 40, 128, 128);
  testing::fillRect(*second, 0, 0, kWidth, 32, 40, 128, 128);
  Coded told = session.encode(second, 22, false, std::vector<RowSpan>{{160, 192}});
  EXPECT_GE(decoder.psnr(told, *second, 160, 192), 40) << "the rows named are coded";
  EXPECT_GE(decoder.psnr(told, *first, 0, 32), 40) << "the rows not named stay as they were";
  EXPECT_LT(told.bytes, 2000u);

  // A coarse keyframe, then the same picture with no row changed: x264 may
  // not skip blocks that the picture it refers to coded coarser.
  Session coarse;
  Decoder coarseDecoder;
  Coded blurred = coarse.encode(first, 40, true);
  double before = coarseDecoder.psnr(blurred, *first);
  ASSERT_LT(before, 30);
  Coded refined = coarse.encode(first, 22, false, std::vector<RowSpan>{});
  EXPECT_GE(coarseDecoder.psnr(refined, *first), 40) << "from " << before;
  Coded again = coarse.encode(first, 22, false, std::vector<RowSpan>{});
  EXPECT_LT(again.bytes, 200u) << "now as fine as asked: left alone";
}

// After a frame the session could not code, x264's last picture is an
// older one than the caller's: the caller's word is against the wrong
// picture, and the whole frame is looked at.
TEST_F(X264SessionAfterASharpKey, AfterAFrameItCouldNotCodeTheRowsSaidToChangeAreNotTrusted) {
  auto smallPool = PixelBufferPool::create(kWidth / 2, kHeight / 2);
  auto wrongSize = smallPool->acquire();
  EXPECT_EQ(session.encode(wrongSize, 22, false).bytes, 0u) << "refused";
  auto second = textPicture(*pool);
  testing::fillRect(*second, 0, 0, kWidth, 32, 40, 128, 128);
  // Against the refused picture, as the caller had it, nothing changed.
  Coded next = session.encode(second, 22, false, std::vector<RowSpan>{});
  EXPECT_GE(decoder.psnr(next, *second, 0, 32), 40);
}

}  // namespace
}  // namespace tavelo
