// The NV12 picture pool and media-time arithmetic that capture and encoding share.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"

namespace tavelo::platform {
namespace {

// Pins down how picture buffers are recycled and laid out, and how media times are compared, added
// and rounded. A buffer returns to its pool when the last reference goes, and the pool allocates
// only when it has none free, so in these tests allocatedCount() is the largest number held at one
// time.
TEST(PixelBufferPool, ReleasedBuffersAreReusedSoASteadyStreamAllocatesNothing) {
  auto pool = PixelBufferPool::create(2340, 1080);
  std::vector<const uint8_t*> seen;
  for (int frame = 0; frame < 100; ++frame) {
    auto held = pool->acquire();  // e.g. the pump's newest frame
    auto next = pool->acquire();
    seen.push_back(next->yPlane());
  }
  EXPECT_EQ(pool->allocatedCount(), 2u);
  auto a = pool->acquire(), b = pool->acquire(), c = pool->acquire();
  EXPECT_EQ(pool->allocatedCount(), 3u) << "the pool grows only while buffers are held";
  EXPECT_NE(a->yPlane(), b->yPlane());
  EXPECT_NE(b->yPlane(), c->yPlane());
}

TEST(PixelBufferPool, BuffersOutliveThePoolAndReturnFromAnyThread) {
  auto pool = PixelBufferPool::create(64, 48);
  auto kept = pool->acquire();
  // The thread owns the only reference and drops it there. join() makes sure the buffer is back
  // before the count and the next acquire() rely on it.
  std::thread([b = pool->acquire()]() mutable { b.reset(); }).join();
  EXPECT_EQ(pool->allocatedCount(), 2u);
  auto again = pool->acquire();
  EXPECT_EQ(pool->allocatedCount(), 2u);
  pool.reset();
  kept->fill(1, 2, 3);  // still valid without its pool
  EXPECT_EQ(kept->yPlane()[0], 1);
}

TEST(PixelBuffer, LayoutAndFill) {
  struct Case {
    int width, height;
  };
  for (auto [w, h] : {Case{2340, 1080}, Case{1, 1}, Case{33, 17}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    PixelBuffer p(w, h);
    EXPECT_GE(p.yStride(), w);
    EXPECT_EQ(p.yStride() % 64, 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.yPlane()) % 64, 0u);
    EXPECT_EQ(p.chromaHeight(), (h + 1) / 2);
    p.fill(16, 128, 240);
    EXPECT_EQ(p.yPlane()[(h - 1) * p.yStride() + w - 1], 16);
    // Chroma is halved rounding up, so odd sizes keep their last column and row. For 33x17 that is
    // 17 pairs in 9 rows, with the last pair at bytes 32 and 33 of its row.
    const uint8_t* lastUV = p.uvPlane() + (p.chromaHeight() - 1) * p.uvStride();
    EXPECT_EQ(lastUV[((w + 1) / 2 - 1) * 2], 128);
    EXPECT_EQ(lastUV[((w + 1) / 2 - 1) * 2 + 1], 240);
  }
}

TEST(MediaTime, CompareAddAndConvert) {
  const MediaTime ns = MediaTime::fromNanos(5'000'000'000'000ULL);
  const MediaTime us = MediaTime::make(1, 1'000'000);
  MediaTime sum = add(ns, us);
  EXPECT_EQ(sum.timescale, 1'000'000'000);
  // The sum keeps the finer timescale: 1 us becomes 1000 ns.
  EXPECT_EQ(sum.value, 5'000'000'001'000LL);
  EXPECT_EQ(compare(sum, ns), 1);
  EXPECT_EQ(compare(ns, sum), -1);
  EXPECT_EQ(compare(MediaTime::make(1, 60), MediaTime::make(2, 120)), 0);
  // An invalid time sorts before a valid one, and adding to it stays invalid.
  EXPECT_EQ(compare(MediaTime::invalid(), ns), -1);
  EXPECT_FALSE(add(MediaTime::invalid(), us).valid);
  EXPECT_TRUE(std::isnan(MediaTime::invalid().seconds()));
  EXPECT_DOUBLE_EQ(MediaTime::make(3, 2).seconds(), 1.5);
  // -1/3 s is -333.3 ms, which goes down to -334; truncation would give -333.
  EXPECT_EQ(MediaTime::make(-1, 3).valueIn(1000), -334) << "rounds toward negative infinity";
  EXPECT_EQ(MediaTime::make(1, 60).valueIn(1'000'000'000), 16'666'666);
  EXPECT_FALSE(MediaTime::make(1, 0).valid) << "a zero timescale is not a time";
}

}  // namespace
}  // namespace tavelo::platform
