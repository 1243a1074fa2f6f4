// The encoder counts as failing once every frame for a second has been
// rejected, and stops at the next good frame.
#include "ui/EncodeHealth.h"

#include <gtest/gtest.h>

namespace tavelo {
namespace {

TEST(EncodeHealth, FailingOnlyAfterASecondOfRejectedFramesUntilTheNextGoodOne) {
  EncodeHealth health;
  EXPECT_EQ(health.failure(0), std::nullopt) << "nothing encoded yet is no failure";
  health.record(true, 0, 0.0);
  // -12903 four times a second, as a zero stream width gave.
  for (double t = 0.25; t < 1.2; t += 0.25) health.record(false, -12903, t);
  EXPECT_EQ(health.failure(1.249), std::nullopt);
  EXPECT_EQ(health.failure(1.25), "encode gagal -12903");
  health.record(false, -5, 1.3);
  EXPECT_EQ(health.failure(1.3), "encode gagal -5") << "the latest error is the one shown";

  health.record(true, 0, 1.4);
  EXPECT_EQ(health.failure(5.0), std::nullopt) << "a good frame clears it";

  // A good frame between failures starts the second again.
  health.record(false, -1, 6.0);
  health.record(true, 0, 6.5);
  health.record(false, -1, 6.9);
  EXPECT_EQ(health.failure(7.5), std::nullopt);
  EXPECT_EQ(health.failure(7.9), "encode gagal -1");

  health.reset();
  EXPECT_EQ(health.failure(100), std::nullopt);
}

}  // namespace
}  // namespace tavelo
