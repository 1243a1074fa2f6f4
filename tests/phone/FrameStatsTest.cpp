// Frame rate over the last second and latency percentiles by nearest rank.
#include <gtest/gtest.h>

#include "phone/lib/CommandLine.h"
#include "phone/lib/FrameStats.h"

namespace tavelo::phone {
namespace {

// The nearest rank is p percent of the sample count, rounded up, in sorted order: p90 of ten
// samples is the 9th, p99 is rank 9.9 and so the 10th, and p50 of five is rank 2.5 and so the 3rd.
// p0 gives the smallest sample, and no samples give 0.
TEST(FrameStatsTest, PercentilesByNearestRank) {
  struct Case {
    std::vector<double> samples;
    double p;
    double expected;
  };
  const Case cases[] = {
      {{}, 50, 0},
      {{7}, 99, 7},
      {{5, 1, 4, 2, 3}, 50, 3},
      {{5, 1, 4, 2, 3}, 0, 1},
      {{5, 1, 4, 2, 3}, 100, 5},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 90, 9},
      {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 99, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.samples.size() << " samples, p" << c.p);
    EXPECT_DOUBLE_EQ(percentile(c.samples, c.p), c.expected);
  }
}

TEST(FrameStatsTest, FramesPerSecondCountsOnlyTheLastSecond) {
  FrameStats stats;
  for (int i = 0; i < 120; ++i) stats.addFrame(10.0 + i / 60.0, 5.0);  // two seconds at 60 fps
  // Asked at the time of the last frame, number 119. Frame 59 is then exactly one second old and
  // must not count, which leaves frames 60 to 119, so 60 and not 61.
  EXPECT_DOUBLE_EQ(stats.fps(10.0 + 119 / 60.0), 60);
  EXPECT_DOUBLE_EQ(stats.fps(13.5), 0);  // nothing for over a second
  EXPECT_EQ(stats.frames(), 120u);
}

TEST(FrameStatsTest, FramesWithoutALatencyCountButAddNoSample) {
  // The limit of 3 applies to the latency samples, not to the frame count.
  FrameStats stats(3);
  stats.addFrame(1.0, -1);
  stats.addFrame(1.1, 10);
  stats.addFrame(1.2, 20);
  stats.addFrame(1.3, 30);
  stats.addFrame(1.4, 40);  // the oldest sample (10) falls out
  EXPECT_EQ(stats.frames(), 5u);
  EXPECT_EQ(stats.latencies().size(), 3u);
  // The smallest sample left is 20, which shows both that 10 was dropped and that the -1 was never
  // stored.
  EXPECT_DOUBLE_EQ(stats.latencyPercentile(0), 20);
}

TEST(CommandLineTest, OptionsAndTheirMistakes) {
  std::string error;
  auto cl = parseCommandLine({"--host", "10.0.0.2", "--port", "5000", "--version", "7", "--size",
                              "2400x1080", "--out", "/tmp/x", "--duration", "2.5", "--frames", "10",
                              "--script", "tap 0.5 0.5", "--window", "--no-ack"},
                             &error);
  ASSERT_TRUE(cl) << error;
  EXPECT_EQ(cl->host, "10.0.0.2");
  EXPECT_EQ(cl->port, 5000);
  EXPECT_EQ(cl->version, 7u);
  EXPECT_EQ(cl->width, 2400u);
  EXPECT_EQ(cl->height, 1080u);
  EXPECT_EQ(cl->snapshotDir, "/tmp/x");
  EXPECT_DOUBLE_EQ(cl->duration, 2.5);
  EXPECT_EQ(cl->frames, 10);
  EXPECT_EQ(cl->script.size(), 1u);
  EXPECT_TRUE(cl->window);
  EXPECT_TRUE(cl->noAck);

  struct Bad {
    std::vector<std::string> args;
    const char* errorHas;
  };
  // The port cases sit just outside each end of the range. "-1x5" has the right shape, but a
  // negative size must be refused all the same.
  const Bad bad[] = {
      {{"--port", "0"}, "--port needs 1..65535"},
      {{"--port", "65536"}, "--port needs 1..65535"},
      {{"--port"}, "--port needs"},
      {{"--size", "1080"}, "--size needs WIDTHxHEIGHT"},
      {{"--size", "-1x5"}, "--size needs WIDTHxHEIGHT"},
      {{"--duration", "-2"}, "--duration needs seconds"},
      {{"--script", "jump 1 1"}, "unknown touch command"},
      {{"--script-file", "/nonexistent/script"}, "cannot read the script file"},
      {{"--bogus"}, "unknown option --bogus"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.args[0]);
    // Cleared so that a message left by the previous case cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(parseCommandLine(b.args, &error));
    EXPECT_NE(error.find(b.errorHas), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace tavelo::phone
