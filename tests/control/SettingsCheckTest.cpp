// Every setting against the values a hand-edited settings file can hold: the
// value used, and the log line that names the key, the value found and the
// value used.
#include "control/SettingsCheck.h"

#include <gtest/gtest.h>

#include <vector>

namespace tavelo {
namespace {

// One stored text and what the check must make of it. The setting is held by pointer, so the key
// and the bounds of the expected log line come from the registered setting itself and only the
// used value is spelled out in the row.
struct Row {
  const IntegerSetting* setting;
  // No value stands for a key that is absent, which is different from an empty text: the absent
  // key gives 60 for fps silently, while "" gives 60 with a log line.
  std::optional<std::string> found;
  int64_t used;
  // A row with true here must hold a text in found, since the expected line is built by
  // dereferencing it.
  bool logged;
};

TEST(SettingsCheck, IntegerSettingsOutsideTheirRangeGiveWayToTheRegisteredValue) {
  using namespace settings;
  // Both ends of a range are inclusive, so each block pairs an end with its neighbour outside: 240
  // is kept, 241 gives 60. Blanks around the number and a plus sign are accepted, but the whole
  // text has to be an integer: "60fps", "6e1" and "59.94" are not cut down to their leading
  // digits. The twenty nines do not fit in 64 bits and must be replaced like any other bad text,
  // not wrapped or clamped.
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
    // Fatal, because the line is dereferenced below. It leaves the whole test, so rows after the
    // first mismatch are not run.
    ASSERT_EQ(checked.logLine.has_value(), row.logged);
    if (row.logged) {
      EXPECT_EQ(*checked.logLine,
                "Tavelo: pengaturan " + std::string(row.setting->key) + " \"" + *row.found +
                    "\" tidak berlaku (" + std::to_string(row.setting->min) + " sampai " +
                    std::to_string(row.setting->max) + "), pakai " + std::to_string(row.used));
    }
  }
}

// A number goes through the same range and gives the same wording as text would: 1000 is above
// 240, so it is quoted as "1000" and replaced by 60.
TEST(SettingsCheck, AnIntegerKeptAsANumberIsCheckedLikeItsText) {
  using namespace settings;
  EXPECT_EQ(checkInteger(fps, SettingValue(int64_t{30})).value, 30);
  auto checked = checkInteger(fps, SettingValue(int64_t{1000}));
  EXPECT_EQ(checked.value, 60);
  EXPECT_EQ(checked.logLine,
            "Tavelo: pengaturan fps \"1000\" tidak berlaku (1 sampai 240), pakai 60");
}

// What QSettings reads from a hand-edited file besides text: a list, a size, a
// number written by another program, an @Invalid(). Even where the text
// alone would pass ("30", "luas") the value is not the system's and is
// replaced, with its kind named.
TEST(SettingsCheck, AValueOfAnotherKindIsReplacedAndNamed) {
  struct KindRow {
    // Chooses the check to run: "preset" goes to the preset check, and the other keys are looked
    // up among the integer settings listed in the loop below.
    std::string key;
    OtherKindValue found;
    std::string line;
  };
  const std::vector<KindRow> rows = {
      {"fps",
       {"QStringList", "30, 60"},
       "Tavelo: pengaturan fps \"30, 60\" berjenis QStringList tidak berlaku (1 sampai 240), pakai "
       "60"},
      {"fps",
       {"double", "30"},
       "Tavelo: pengaturan fps \"30\" berjenis double tidak berlaku (1 sampai 240), pakai 60"},
      {"bitrate",
       {"QSize", ""},
       "Tavelo: pengaturan bitrate \"\" berjenis QSize tidak berlaku (100000 sampai 200000000), "
       "pakai 24000000"},
      {"streamHeight",
       {"Invalid", ""},
       "Tavelo: pengaturan streamHeight \"\" berjenis Invalid tidak berlaku (16 sampai 8192), "
       "pakai 1080"},
      {"preset",
       {"QStringList", "luas"},
       "Tavelo: pengaturan preset \"luas\" berjenis QStringList tidak berlaku (besar, seimbang, "
       "luas), pakai seimbang"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key + " = " + row.found.kind + " " + row.found.text);
    std::optional<std::string> line;
    if (row.key == "preset") {
      auto checked = checkPresetSetting(SettingValue(row.found));
      EXPECT_EQ(checked.value, "seimbang");
      line = checked.logLine;
    } else {
      const IntegerSetting* setting = nullptr;
      // A row for another integer setting needs that setting added to this list, otherwise the
      // pointer stays null and the assertion below ends the test.
      for (const auto* s : {&settings::fps, &settings::bitrate, &settings::streamHeight})
        if (s->key == row.key) setting = s;
      ASSERT_NE(setting, nullptr);
      auto checked = checkInteger(*setting, SettingValue(row.found));
      EXPECT_EQ(checked.value, setting->fallback);
      line = checked.logLine;
    }
    // Comparing the optional itself makes a missing line an ordinary failure, with no dereference
    // of an empty value.
    EXPECT_EQ(line, row.line);
  }
}

// The caps bound the stream's shape: a pair narrower than 1:4 gives tiny
// streams (1001 x 17 gave 36 x 18 for a 2340 x 1080 phone), so the pair gives
// way as a whole; a side out of its own range gives way alone first.
TEST(SettingsCheck, StreamCapsOfANarrowerShapeThanAPhoneGiveWayToTheRegisteredPair) {
  struct CapsRow {
    std::optional<std::string> width, height;
    StreamSize used;
    // The expected lines in the order they are reported: width's own range, height's own range,
    // then the shape of the pair.
    std::vector<std::string> lines;
  };
  const std::string pairLine = "Tavelo: pengaturan streamWidth dan streamHeight ";
  const std::string pairRange =
      " tidak berlaku (perbandingan sisi 1:4 sampai 4:1), pakai 2340x1080";
  // The shape is judged after each side has been settled. "100000" x "17" first becomes 2340 x 17,
  // which is about 138:1, so a second line follows and the pair is replaced. "1001" x "15" becomes
  // 1001 x 1080, which is within 4:1, so the good width is kept and there is one line. The limit
  // itself passes: 4000 x 1000 is exactly 4:1, 4001 x 1000 is just over.
  const std::vector<CapsRow> rows = {
      {std::nullopt, std::nullopt, {2340, 1080}, {}},
      {"1920", "1080", {1920, 1080}, {}},
      {"4000", "1000", {4000, 1000}, {}},  // 4:1, the narrowest taken
      {"1000", "4000", {1000, 4000}, {}},
      {"64", "16", {64, 16}, {}},
      {"16", "16", {16, 16}, {}},
      {"1001", "17", {2340, 1080}, {pairLine + "\"1001x17\"" + pairRange}},
      {"4001", "1000", {2340, 1080}, {pairLine + "\"4001x1000\"" + pairRange}},
      {"17", "1001", {2340, 1080}, {pairLine + "\"17x1001\"" + pairRange}},
      // One side alone falls back, and the pair it makes is then checked.
      {"8000", std::nullopt, {2340, 1080}, {pairLine + "\"8000x1080\"" + pairRange}},
      {std::nullopt, "300", {2340, 1080}, {pairLine + "\"2340x300\"" + pairRange}},
      {"100000",
       "17",
       {2340, 1080},
       {"Tavelo: pengaturan streamWidth \"100000\" tidak berlaku (16 sampai 8192), pakai 2340",
        pairLine + "\"2340x17\"" + pairRange}},
      {"1001",
       "15",
       {1001, 1080},
       {"Tavelo: pengaturan streamHeight \"15\" tidak berlaku (16 sampai 8192), pakai 1080"}},
      {"0",
       "0",
       {2340, 1080},
       {"Tavelo: pengaturan streamWidth \"0\" tidak berlaku (16 sampai 8192), pakai 2340",
        "Tavelo: pengaturan streamHeight \"0\" tidak berlaku (16 sampai 8192), pakai 1080"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.width.value_or("(none)") + " x " + row.height.value_or("(none)"));
    auto checked = checkStreamCaps(row.width, row.height);
    EXPECT_EQ(checked.caps, row.used);
    // The whole list is compared, so an extra line, a missing one or a changed order fails, and an
    // empty list demands silence.
    EXPECT_EQ(checked.logLines, row.lines);
  }
}

// Presets are matched exactly. Unlike the integer settings, surrounding blanks are not dropped, so
// " luas" is replaced, and so is "Luas" for its capital. An absent key gives "seimbang" without a
// log line, an empty text gives it with one.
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
    // Stops before the dereference below when a line is expected but absent, and also catches a
    // line logged for an accepted or absent preset.
    ASSERT_EQ(checked.logLine.has_value(), row.logged);
    if (row.logged) {
      EXPECT_EQ(*checked.logLine, "Tavelo: pengaturan preset \"" + *row.found +
                                      "\" tidak berlaku (besar, seimbang, luas), pakai seimbang");
    }
  }
}

}  // namespace
}  // namespace tavelo
