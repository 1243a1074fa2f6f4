// Every setting against the values a hand-edited settings file can hold: the
// value used, and the log line that names the key, the value found and the
// value used.
#include "control/SettingsCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelo {
namespace {

struct Row {
  const IntegerSetting* setting;
  std::optional<std::string> found;
  int64_t used;
  bool logged;
};

TEST(SettingsCheck, IntegerSettingsOutsideTheirRangeGiveWayToTheRegisteredValue) {
  using namespace settings;
  const std::vector<Row> rows = {
      // fps: 1 to 240
      {&fps, "60", 60, false},
      {&fps, "1", 1, false},
      {&fps, "240", 240, false},
      {&fps, " 30 ", 30, false},
      {&fps, "+30", 30, false},
      {&fps, "0", 60, true},
      {&fps, "-5", 60, true},
      {&fps, "241", 60, true},
      {&fps, "abc", 60, true},
      {&fps, "", 60, true},
      {&fps, "60fps", 60, true},
      {&fps, "6e1", 60, true},
      {&fps, "59.94", 60, true},
      {&fps, "99999999999999999999", 60, true},
      {&fps, std::nullopt, 60, false},
      // bitrate: 100 kbit/s to 200 Mbit/s
      {&bitrate, "8000000", 8'000'000, false},
      {&bitrate, "100000", 100'000, false},
      {&bitrate, "200000000", 200'000'000, false},
      {&bitrate, "99999", 24'000'000, true},
      {&bitrate, "200000001", 24'000'000, true},
      {&bitrate, "0", 24'000'000, true},
      {&bitrate, "24 Mbit", 24'000'000, true},
      // stream sizes: 16 to 8192
      {&streamWidth, "1920", 1920, false},
      {&streamWidth, "16", 16, false},
      {&streamWidth, "8192", 8192, false},
      {&streamWidth, "0", 2340, true},
      {&streamWidth, "-1920", 2340, true},
      {&streamWidth, "15", 2340, true},
      {&streamWidth, "8193", 2340, true},
      {&streamWidth, "lebar", 2340, true},
      {&streamHeight, "720", 720, false},
      {&streamHeight, "0", 1080, true},
      {&streamHeight, "-1", 1080, true},
      {&streamHeight, "100000", 1080, true},
      // grace period: 1 s to an hour
      {&gracePeriod, "3", 3, false},
      {&gracePeriod, "1", 1, false},
      {&gracePeriod, "3600", 3600, false},
      {&gracePeriod, "0", 20, true},
      {&gracePeriod, "-20", 20, true},
      {&gracePeriod, "3601", 20, true},
      {&gracePeriod, "2.5", 20, true},
      {&gracePeriod, "20s", 20, true},
      {&gracePeriod, std::nullopt, 20, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.setting->key) + " = " + row.found.value_or("(none)"));
    auto checked = checkInteger(*row.setting, row.found);
    EXPECT_EQ(checked.value, row.used);
    ASSERT_EQ(checked.logLine.has_value(), row.logged);
    if (row.logged) {
      EXPECT_EQ(*checked.logLine,
                "Tavelo: pengaturan " + std::string(row.setting->key) + " \"" + *row.found +
                    "\" tidak berlaku (" + std::to_string(row.setting->min) + " sampai " +
                    std::to_string(row.setting->max) + "), pakai " + std::to_string(row.used));
    }
  }
}

TEST(SettingsCheck, APresetThatIsNoneOfTheThreeIsTheBalancedOne) {
  struct PresetRow {
    std::optional<std::string> found;
    std::string used;
    bool logged;
  };
  const std::vector<PresetRow> rows = {
      {"besar", "besar", false},         {"seimbang", "seimbang", false}, {"luas", "luas", false},
      {std::nullopt, "seimbang", false}, {"Luas", "seimbang", true},      {"", "seimbang", true},
      {"lebar", "seimbang", true},       {" luas", "seimbang", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.found.value_or("(none)"));
    auto checked = checkPresetSetting(row.found);
    EXPECT_EQ(checked.value, row.used);
    ASSERT_EQ(checked.logLine.has_value(), row.logged);
    if (row.logged) {
      EXPECT_EQ(*checked.logLine, "Tavelo: pengaturan preset \"" + *row.found +
                                      "\" tidak berlaku (besar, seimbang, luas), pakai seimbang");
    }
  }
}

}  // namespace
}  // namespace tavelo
