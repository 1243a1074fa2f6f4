#include "control/StreamSize.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tavelo {
namespace {

struct Case {
  double aspect;
  int64_t deviceW, deviceH;
  int64_t capW, capH;
  StreamSize expected;
};

constexpr double kDefault = 2.1666666666666665;

TEST(StreamSizeTest, WorkedExamples) {
  const std::vector<Case> cases = {
      // No device size: the caps alone at the default shape.
      {kDefault, 0, 0, 2340, 1080, {2340, 1080}},
      // Width-limited, 1053 rounds up to the even 1054 (526.5 -> 527).
      {2400.0 / 1080, 2400, 1080, 2340, 1080, {2340, 1054}},
      // The phone is smaller than the capped stream: its own size.
      {1600.0 / 720, 1600, 720, 2340, 1080, {1600, 720}},
      {1920.0 / 1080, 1920, 1080, 2340, 1080, {1920, 1080}},
      // Height-limited, fits the phone.
      {2560.0 / 1600, 2560, 1600, 2340, 1080, {1728, 1080}},
      {1.0, 1000, 1000, 2340, 1080, {1000, 1000}},
      // Smaller caps: 1920 / 2.1666 = 886.15 -> 886.
      {kDefault, 0, 0, 1920, 1080, {1920, 886}},
      // Only one side known counts as unknown.
      {kDefault, 1000, 0, 2340, 1080, {2340, 1080}},
      // A device larger in one direction only still replaces the size.
      {kDefault, 3000, 1000, 2340, 1080, {3000, 1000}},
      // Odd device sides are made even, halves away from zero.
      {1601.0 / 721, 1601, 721, 2340, 1080, {1602, 722}},
  };
  for (bool reversed : {false, true}) {
    for (size_t n = 0; n < cases.size(); ++n) {
      const Case& c = cases[reversed ? cases.size() - 1 - n : n];
      SCOPED_TRACE(std::to_string(c.aspect) + " device " + std::to_string(c.deviceW) + "x" +
                   std::to_string(c.deviceH) + " caps " + std::to_string(c.capW) + "x" +
                   std::to_string(c.capH));
      StreamSize got = computeStreamSize(c.aspect, c.deviceW, c.deviceH, c.capW, c.capH);
      EXPECT_EQ(got.width, c.expected.width);
      EXPECT_EQ(got.height, c.expected.height);
      EXPECT_EQ(got.width % 2, 0);
      EXPECT_EQ(got.height % 2, 0);
    }
  }
}

TEST(StreamSizeTest, EverySideIsAtLeastTheMinimum) {
  // Shapes and caps no phone or setting should give still make a stream the
  // encoder and the monitor can take.
  const std::vector<Case> cases = {
      {65535.0, 0, 0, 2340, 1080, {2340, 16}},
      {1.0, 1, 1, 2340, 1080, {16, 16}},
      {kDefault, 0, 0, 2340, 1, {16, 16}},
      {kDefault, 0, 0, 0, 0, {16, 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.aspect) + " caps " + std::to_string(c.capW) + "x" +
                 std::to_string(c.capH));
    EXPECT_EQ(computeStreamSize(c.aspect, c.deviceW, c.deviceH, c.capW, c.capH), c.expected);
  }
}

TEST(StreamSizeTest, UsableScreenSizesFromTheHello) {
  struct Row {
    int64_t w, h;
    std::optional<StreamSize> expected;
  } rows[] = {
      {2400, 1080, StreamSize{2400, 1080}},
      {1080, 2400, StreamSize{2400, 1080}},
      {4000, 1000, StreamSize{4000, 1000}},  // 4:1, the narrowest taken
      {4001, 1000, std::nullopt},
      {1000, 4001, std::nullopt},
      {65535, 1, std::nullopt},
      {1, 65535, std::nullopt},
      {4294967295, 1, std::nullopt},
      {4294967295, 4294967295, StreamSize{4294967295, 4294967295}},
      {16, 16, StreamSize{16, 16}},
      {15, 15, std::nullopt},
      {0, 0, std::nullopt},
      {2400, 0, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    EXPECT_EQ(usableScreenSize(r.w, r.h), r.expected);
  }
}

}  // namespace
}  // namespace tavelo
