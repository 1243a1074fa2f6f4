// The status while the encoder rejects every frame: the controller reads the
// EncodeHealth that each encoder's onEncodeResult reports to (recorded here
// directly, as the encoder's output thread would).

#include <gtest/gtest.h>

#include "World.h"

namespace tavelo::testing {
namespace {

TEST(EncodeFailure, ASecondOfRejectedFramesIsRedUntilTheNextGoodFrame) {
  World w;
  w.launch();
  w.streaming();
  auto& health = *w.app->encodeHealth();
  ASSERT_EQ(w.app->statusLine()->title().rfind("Tersambung", 0), 0u);
  // -12903 four times a second, as a zero stream width gave.
  for (int i = 0; i < 4; ++i) {
    health.record(false, -12903, w.now());
    w.run(0.25);
  }
  w.run(1.0);  // the next status refresh
  EXPECT_EQ(w.app->statusLine()->title(), "Gambar tidak terkirim: encode gagal -12903");
  EXPECT_EQ(w.app->state().encodeError(), "encode gagal -12903");

  health.record(true, 0, w.now());
  w.run(1.0);
  EXPECT_EQ(w.app->statusLine()->title().rfind("Tersambung", 0), 0u);
  EXPECT_EQ(w.app->state().encodeError(), "");

  // Without a phone there is nothing to show it for.
  health.record(false, -1, w.now());
  w.run(2.0);
  w.disconnect();
  w.run(1.0);
  EXPECT_EQ(w.app->state().encodeError(), "");
  EXPECT_EQ(w.app->statusLine()->title(), "Colokkan HP lewat USB");
}

}  // namespace
}  // namespace tavelo::testing
