// Bad values in the settings store, read by the whole controller: each one is
// replaced by its registered value with one log line, and the phone still
// gets a picture at the value used.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "World.h"

namespace tavelo::testing {
namespace {

using platform::CompressionProperty;

// Returns the value the newest encoder session was given for the key. The loop runs on to the end,
// so if a key was set more than once the last integer counts. With no session, or no integer under
// the key, the result is empty and compares unequal to every expected number.
std::optional<int64_t> integerProperty(World& w, CompressionProperty key) {
  auto session = w.sim.compression->lastSession();
  if (!session) return std::nullopt;
  std::optional<int64_t> found;
  for (const auto& [k, v] : session->properties())
    if (k == key && std::holds_alternative<int64_t>(v)) found = std::get<int64_t>(v);
  return found;
}

// One row of stored values, the log line they must cause and a check of the value used instead.
// The values are a list because a fault can lie in two keys together, as with a width and height
// that are each in range.
struct BadSetting {
  std::vector<std::pair<std::string, std::string>> stored;
  std::string line;
  std::function<void(World&)> valueUsed;
};

TEST(SettingsScenarios, ABadStoredValueIsLoggedOnceAndTheRegisteredOneIsUsed) {
  const std::vector<BadSetting> rows = {
      {{{"fps", "0"}},
       "Tavelo: pengaturan fps \"0\" tidak berlaku (1 sampai 240), pakai 60",
       [](World& w) {
         EXPECT_EQ(integerProperty(w, CompressionProperty::expectedFrameRate), 60);
         // The key frame interval is 120 times the frame rate, 120 * 60 = 7200, so it shows that
         // the replacement reached this value as well and not the stored 0.
         EXPECT_EQ(integerProperty(w, CompressionProperty::maxKeyFrameInterval), 7200);
       }},
      {{{"fps", "enam puluh"}},
       "Tavelo: pengaturan fps \"enam puluh\" tidak berlaku (1 sampai 240), pakai 60",
       [](World& w) { EXPECT_EQ(integerProperty(w, CompressionProperty::expectedFrameRate), 60); }},
      {{{"bitrate", "50"}},
       "Tavelo: pengaturan bitrate \"50\" tidak berlaku (100000 sampai 200000000), pakai "
       "24000000",
       [](World& w) {
         EXPECT_EQ(integerProperty(w, CompressionProperty::averageBitRate), 24000000);
       }},
      {{{"streamWidth", "0"}},
       "Tavelo: pengaturan streamWidth \"0\" tidak berlaku (16 sampai 8192), pakai 2340",
       [](World& w) {
         EXPECT_EQ(w.app->streamW(), 2340);
         EXPECT_EQ(w.app->streamH(), 1054);
       }},
      {{{"streamHeight", "-1080"}},
       "Tavelo: pengaturan streamHeight \"-1080\" tidak berlaku (16 sampai 8192), pakai 1080",
       [](World& w) {
         EXPECT_EQ(w.app->streamW(), 2340);
         EXPECT_EQ(w.app->streamH(), 1054);
       }},
      {{{"preset", "sedang"}},
       "Tavelo: pengaturan preset \"sedang\" tidak berlaku (besar, seimbang, luas), pakai "
       "seimbang",
       [](World& w) {
         EXPECT_EQ(w.app->state().presetKey(), "seimbang");
         EXPECT_TRUE(w.log.contains("Tavelo: mode seimbang "));
       }},
      // Each side in range, but together narrower than any phone: the stream
      // was 36x18 with these.
      {{{"streamWidth", "1001"}, {"streamHeight", "17"}},
       "Tavelo: pengaturan streamWidth dan streamHeight \"1001x17\" tidak berlaku (perbandingan "
       "sisi 1:4 sampai 4:1), pakai 2340x1080",
       [](World& w) {
         // 1001 / 17 is about 58.9, far beyond 4:1, so both values are replaced together. The
         // 2400x1080 phone then gets 2340x1054, the same as with nothing stored.
         EXPECT_EQ(w.app->streamW(), 2340);
         EXPECT_EQ(w.app->streamH(), 1054);
       }},
  };
  for (const auto& row : rows) {
    // A fresh World for each row keeps the stored values and the count of log lines from carrying
    // over to the next.
    World w;
    std::string trace;
    for (const auto& [key, value] : row.stored) {
      trace += key + " = " + value + "; ";
      w.sim.defaults->setString(key, value);
    }
    SCOPED_TRACE(trace);
    w.launch();
    w.streaming(2400, 1080);
    ASSERT_TRUE(w.capturing());
    uint64_t stamp = w.frame();
    // The acknowledgement frees the first frame's place before the second is captured, so that
    // both can reach the phone.
    w.ack(stamp);
    w.frame();
    w.run(0.1);
    EXPECT_EQ(w.log.count(row.line), 1);
    EXPECT_GE(w.videoFrames().size(), 2u) << "no picture at the value used";
    row.valueUsed(w);
  }
}

// The monitor stays for the stored grace period after the phone drops, and
// for the registered 20 s when the stored value is not one.
TEST(SettingsScenarios, TheStoredGracePeriodTimesTheTeardown) {
  // An empty stored value means that the key is not set at all: the registered 20 s apply as for a
  // bad value, but without a log line, since nothing was wrong.
  struct GraceRow {
    std::optional<std::string> stored;
    double seconds;
    bool logged;
  };
  const std::vector<GraceRow> rows = {
      {std::nullopt, 20, false}, {"5", 5, false},    {"1", 1, false},
      {"0", 20, true},           {"lama", 20, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.stored.value_or("(none)"));
    World w;
    if (row.stored) w.sim.defaults->setString("gracePeriod", *row.stored);
    w.launch();
    w.streaming(2400, 1080);
    ASSERT_TRUE(w.capturing());
    w.disconnect();
    // The two runs enclose the deadline to a millisecond. For a stored 5 the monitor must be up at
    // 4.999 s and gone at 5.000 s.
    w.run(row.seconds - 0.001);
    EXPECT_TRUE(w.monitorUp()) << "taken down before the grace period ended";
    w.run(0.001);
    EXPECT_FALSE(w.monitorUp()) << "the monitor outlived the grace period";
    EXPECT_EQ(w.log.count("Tavelo: pengaturan gracePeriod \"" + row.stored.value_or("") +
                          "\" tidak berlaku (1 sampai 3600), pakai 20"),
              row.logged ? 1 : 0);
  }
}

}  // namespace
}  // namespace tavelo::testing
