// One set of checks run against every compressor (simulated and libavcodec),
// through the encoder: keyframes only at the start and on request, each a
// sync sample with SPS and PPS and an IDR slice; delta frames with neither;
// one output per frame, in submission order (no reordering).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/linux/CompressAnnexB.h"
#include "platform/linux/CompressLibav.h"
#include "platform/sim/CompressSim.h"
#include "video/DesktopContent.h"
#include "video/H264Encoder.h"

namespace tavelo {
namespace {

struct Frames {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<EncodedFrame> list;
  void add(EncodedFrame f) {
    std::lock_guard lock(mutex);
    list.push_back(std::move(f));
    arrived.notify_all();
  }
  size_t size() {
    std::lock_guard lock(mutex);
    return list.size();
  }
};

struct Subject {
  std::shared_ptr<platform::Compressor> compressor;
  const Clock& clock;
  // Runs the subject until `count` frames have come out or it gives up.
  std::function<void(Frames&, size_t count)> waitFor;
  // Between two submissions (the simulated clock moves on).
  std::function<void()> tick;
};

void checkConformance(const Subject& subject, int width, int height) {
  Frames frames;
  // Frames go in as fast as the encoder takes them: a bitrate the rate
  // bound never holds a frame back at, since what is checked here is the
  // stream's structure.
  auto encoder =
      H264Encoder::create(width, height, 60, 2'000'000'000, subject.compressor, subject.clock);
  ASSERT_TRUE(encoder->setup());
  encoder->onOutput = [&](EncodedFrame f) { frames.add(std::move(f)); };

  auto pool = platform::PixelBufferPool::create(width, height);
  const std::set<int> requested = {100, 237};
  const int count = 300;
  for (int i = 0; i < count; ++i) {
    auto picture = pool->acquire();
    // A scene cut at 150: an encoder's own scene detection would put a
    // keyframe there.
    testing::desktopFrame(*picture, i < 150 ? i : i * 37 + 1000);
    if (i >= 150) testing::fillRect(*picture, 0, 0, width, height / 2, 200, 60, 200);
    encoder->encode(picture, 1000 + i, requested.count(i) > 0);
    subject.tick();
  }
  subject.waitFor(frames, count);
  ASSERT_EQ(frames.size(), size_t(count)) << "one output per frame";

  std::lock_guard lock(frames.mutex);
  for (int i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    const EncodedFrame& f = frames.list[i];
    ASSERT_EQ(f.captureTS, uint64_t(1000 + i)) << "outputs in submission order";
    bool key = i == 0 || requested.count(i) > 0;
    ASSERT_EQ(f.keyframe, key);
    std::set<int> types;
    for (auto unit : platform::linux::splitAnnexB(f.data))
      types.insert(platform::linux::nalType(unit));
    EXPECT_EQ(types.count(7) + types.count(8), 0u) << "parameter sets are not repeated in data";
    if (key) {
      ASSERT_TRUE(f.sps && f.pps);
      ASSERT_FALSE(f.sps->empty());
      ASSERT_FALSE(f.pps->empty());
      EXPECT_EQ((*f.sps)[0] & 0x1f, 7);
      EXPECT_EQ((*f.pps)[0] & 0x1f, 8);
      EXPECT_EQ(types.count(5), 1u) << "a keyframe is an IDR picture";
    } else {
      EXPECT_FALSE(f.sps.has_value());
      EXPECT_FALSE(f.pps.has_value());
      EXPECT_EQ(types.count(5), 0u);
      EXPECT_EQ(types.count(1), 1u);
    }
  }
}

TEST(CompressorConformance, Simulated) {
  auto sim = SimScheduler::create();
  auto output = sim->makeQueue("compressor output");
  Subject subject{std::make_shared<platform::sim::SimCompressor>(output), *sim,
                  [&](Frames&, size_t) { sim->runDue(); }, [&] { sim->runFor(1.0 / 60); }};
  checkConformance(subject, 640, 360);
}

TEST(CompressorConformance, Libavcodec) {
  platform::linux::LibavCompressorOptions options;
  options.threads = 2;
  Subject subject{std::make_shared<platform::linux::LibavCompressor>(options),
                  SteadyClock::shared(),
                  [](Frames& frames, size_t count) {
                    std::unique_lock lock(frames.mutex);
                    frames.arrived.wait_for(lock, std::chrono::seconds(60),
                                            [&] { return frames.list.size() >= count; });
                  },
                  [] {}};
  checkConformance(subject, 640, 360);
}

}  // namespace
}  // namespace tavelo
