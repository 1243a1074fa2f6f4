// The frame pump refining a still picture, in virtual time, with an encoder
// under Tavelo's rate control (the simulated compressor takes quantisers as
// the software encoder does): a picture coded coarse is re-encoded finer, a
// quiet time after it, then a frame period apart and with fresh stamps, until it is at the steady
// quantiser, and then nothing more goes; a screen that keeps changing is
// not refined in between; an encoder with its own rate control never is.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "base/SimScheduler.h"
#include "control/FramePump.h"
#include "platform/sim/CompressSim.h"
#include "video/DesktopContent.h"
#include "video/H264Encoder.h"
#include "video/PictureActivity.h"
#include "video/RateControl.h"

namespace tavelo {
namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 360;
// Low enough that a keyframe of a desktop cannot be fine at once (about
// 60 kB at the steady quantiser, sizes as below), high enough that it is
// within 200 ms.
constexpr int64_t kBitrate = 1'200'000;

int quantizerOf(const platform::sim::SimCompressionSession::Submission& s) {
  return s.frameProperties && s.frameProperties->quantizer ? *s.frameProperties->quantizer : -1;
}

class RefineRig {
 public:
  explicit RefineRig(bool takesQuantizer) {
    compressor->setTakesFrameQuantizer(takesQuantizer);
    // Frames as big as x264's of a desktop: a picture's detail at the
    // quantiser asked for, a change's of what changed, a refinement of the
    // same picture about the intra difference from the quantiser before.
    compressor->setSampleSize(
        [this](const platform::PixelBuffer& image, std::optional<int> quantizer, bool keyframe) {
          auto all = compressor->lastSession()->submissions();
          double factor = RateControl::sizeFactor(quantizer.value_or(30));
          double bytes = RateControl::kIntraPrior * pictureActivity(image) * factor;
          if (!keyframe && all.size() >= 2) {
            const auto& before = all[all.size() - 2];
            if (before.image.get() == &image) {
              int was = quantizerOf(before);
              bytes = RateControl::kIntraPrior * pictureActivity(image) *
                      std::max(factor - 0.9 * RateControl::sizeFactor(was), 0.01);
            } else {
              bytes = RateControl::kIntraPrior * changeActivity(image, *before.image) * factor;
            }
          }
          return static_cast<size_t>(std::max(bytes, 100.0));
        });
    encoder = H264Encoder::create(kWidth, kHeight, 60, kBitrate, compressor, *scheduler);
    encoder->setup();
    // The phone acknowledges every frame as it arrives.
    encoder->onOutput = [this](EncodedFrame f) {
      sent.push_back(std::move(f));
      queue->async([this] { pump->frameAcknowledged(); });
    };
    queue->sync([&] { pump->setEncoder(encoder); });
  }

  platform::PixelBufferPtr desktop(int frame) {
    auto picture = pool->acquire();
    testing::desktopFrame(*picture, frame);
    return picture;
  }
  void capture(platform::PixelBufferPtr picture) {
    queue->async([this, picture] {
      pump->onCapture(picture, platform::MediaTime::fromNanos(scheduler->hostTimeNanos()),
                      platform::wholePicture(picture->width(), picture->height()));
    });
  }
  std::vector<platform::sim::SimCompressionSession::Submission> submissions() {
    return compressor->lastSession()->submissions();
  }

  std::shared_ptr<SimScheduler> scheduler = SimScheduler::create();
  std::shared_ptr<SimQueue> queue = scheduler->makeQueue("tavelo.capture");
  std::shared_ptr<SimQueue> output = scheduler->makeQueue("tavelo.encoder.output");
  std::shared_ptr<platform::sim::SimCompressor> compressor =
      std::make_shared<platform::sim::SimCompressor>(output);
  std::shared_ptr<platform::PixelBufferPool> pool =
      platform::PixelBufferPool::create(kWidth, kHeight);
  std::shared_ptr<H264Encoder> encoder;
  std::unique_ptr<FramePump> pump =
      std::make_unique<FramePump>(queue, *scheduler, [] { return true; });
  std::vector<EncodedFrame> sent;
};

TEST(FramePumpRefine, AStillPictureIsRefinedToTheSteadyQuantiserThenLeftAlone) {
  RefineRig rig(true);
  auto picture = rig.desktop(0);
  rig.capture(picture);
  rig.scheduler->runFor(0.2);
  auto first = rig.submissions();
  ASSERT_GE(first.size(), 2u) << "a keyframe and at least one refinement";
  EXPECT_TRUE(first[0].frameProperties->forceKeyFrame || rig.sent[0].keyframe);
  EXPECT_GT(quantizerOf(first[0]), RateControl::kSteadyQuantizer) << "coarse under the bound";
  for (size_t i = 1; i < first.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(first[i].image, picture) << "the same picture again";
    EXPECT_FALSE(first[i].frameProperties->forceKeyFrame);
    EXPECT_LT(quantizerOf(first[i]), quantizerOf(first[i - 1])) << "each finer";
    double gap = first[i].presentationTime.seconds() - first[i - 1].presentationTime.seconds();
    double wait = i == 1 ? FramePump::quietDelay : FramePump::refineDelay;
    EXPECT_GE(gap, wait - 1e-6) << "after a quiet time, then a frame period apart";
  }
  EXPECT_EQ(quantizerOf(first.back()), RateControl::kSteadyQuantizer);
  EXPECT_FALSE(rig.encoder->wantsRefinement());
  ASSERT_EQ(rig.sent.size(), first.size());
  for (size_t i = 1; i < rig.sent.size(); ++i) {
    EXPECT_GT(rig.sent[i].captureTS, rig.sent[i - 1].captureTS) << "stamps only grow";
  }

  rig.scheduler->runFor(2.0);
  EXPECT_EQ(rig.submissions().size(), first.size()) << "nothing more once it is sharp";
}

TEST(FramePumpRefine, AScreenStillChangingIsNotRefinedInBetween) {
  RefineRig rig(true);
  std::vector<platform::PixelBufferPtr> pictures;
  // A client drawing 30 pictures a second: gaps of two frame periods.
  for (int i = 0; i < 30; ++i) {
    pictures.push_back(rig.desktop(i));
    rig.capture(pictures.back());
    rig.scheduler->runFor(1.0 / 30);
  }
  auto submitted = rig.submissions();
  for (size_t i = 1; i < submitted.size(); ++i) {
    EXPECT_NE(submitted[i].image, submitted[i - 1].image) << "frame " << i << " is a re-encode";
  }
  // It stops with a change of the whole screen, which comes out coarse and
  // is then refined: once refining it stands out of no frame of the last
  // second, the small ones of the drawing client.
  auto page = rig.pool->acquire();
  testing::fillRect(*page, 0, 0, kWidth, kHeight, 235, 128, 128);
  testing::textBlock(*page, 0, 0, kWidth, kHeight, 9);
  rig.capture(page);
  rig.scheduler->runFor(3.0);
  auto after = rig.submissions();
  ASSERT_GE(after.size(), submitted.size() + 2);
  EXPECT_EQ(after[submitted.size()].image, page);
  EXPECT_GT(quantizerOf(after[submitted.size()]), RateControl::kSteadyQuantizer);
  EXPECT_EQ(after.back().image, page);
  EXPECT_EQ(quantizerOf(after.back()), RateControl::kSteadyQuantizer);
}

TEST(FramePumpRefine, AnEncoderWithItsOwnRateControlIsNeverRefined) {
  RefineRig rig(false);
  rig.capture(rig.desktop(0));
  rig.scheduler->runFor(1.0);
  auto submitted = rig.submissions();
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_FALSE(submitted[0].frameProperties.has_value() &&
               submitted[0].frameProperties->quantizer.has_value());
}

}  // namespace
}  // namespace tavelo
