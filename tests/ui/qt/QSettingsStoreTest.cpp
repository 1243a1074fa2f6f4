/*
 * Exercises the settings store on an INI file in a temporary directory, both directly and through
 * UserDefaults, which owns the store it is given and answers from registered defaults where the
 * store has no usable value. What was written is then looked at from another side: a second store,
 * or a plain QSettings on the same path. One test goes the other way and starts from file text
 * written by hand.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "base/UserDefaults.h"
#include "ui/qt/QSettingsStore.h"

namespace tavelo {
namespace {

struct QSettingsStoreTest : ::testing::Test {
  QTemporaryDir dir;
  QString path() const { return dir.filePath("Tavelo.conf"); }
};

TEST_F(QSettingsStoreTest, ValuesSurviveAReopenAndDefaultsAnswerForWhatWasNeverWritten) {
  ASSERT_TRUE(dir.isValid());
  {
    // The store belongs to this object, so both are gone at the end of the block, before the same
    // path is opened again.
    UserDefaults defaults(std::make_unique<QSettingsStore>(path()));
    defaults.registerDefaults({{"preset", std::string("seimbang")}, {"fps", int64_t{60}}});
    defaults.setString("preset", "luas");
    defaults.setInteger("bitrate", 12000000);
    // Characters outside ASCII show that the text encoding survives the round trip.
    defaults.setString("name", "HP · Ünïcode ×");
  }
  // A fresh store on the same file, as after a restart.
  UserDefaults defaults(std::make_unique<QSettingsStore>(path()));
  defaults.registerDefaults({{"preset", std::string("seimbang")}, {"fps", int64_t{60}}});
  EXPECT_EQ(defaults.stringForKey("preset"), "luas");
  EXPECT_EQ(defaults.integerForKey("bitrate"), 12000000);
  EXPECT_EQ(defaults.stringForKey("name"), "HP · Ünïcode ×");
  EXPECT_EQ(defaults.integerForKey("fps"), 60) << "registering must not have written the file";
  // Through UserDefaults, fps reads as 60 whether it was stored or only registered; a plain reader
  // can tell the two apart.
  QSettings raw(path(), QSettings::IniFormat);
  EXPECT_FALSE(raw.contains("fps"));
  EXPECT_TRUE(raw.contains("preset"));
}

TEST_F(QSettingsStoreTest, EachWriteReachesTheFileAtOnce) {
  QSettingsStore store(path());
  store.setValue("preset", std::string("besar"));
  EXPECT_TRUE(store.lastWriteSucceeded());
  // Read by another reader while the writer is still alive.
  QSettings raw(path(), QSettings::IniFormat);
  EXPECT_EQ(raw.value("preset").toString(), "besar");
}

// What a hand-edited file can hold besides text reaches the settings checks
// as a value of another kind, named, so that it is logged when replaced;
// the plain integer and string reads still see the registered value.
TEST_F(QSettingsStoreTest, ValuesOfOtherKindsInAHandEditedFileAreNamedAndReadAsAbsent) {
  {
    QFile file(path());
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // QSettings splits an unquoted comma into a string list and turns the @ forms into typed
    // values, while a bare 30 stays text.
    file.write(
        "[General]\npreset=besar, luas\nfps=30\nbitrate=@Size(1920 1080)\n"
        "streamWidth=@Invalid()\nstreamHeight=@Rect(0 0 10 10)\n");
  }
  QSettingsStore store(path());
  struct Row {
    std::string key;
    std::optional<SettingValue> value;
  };
  // A list keeps its joined text, while a size or rectangle has none to give. @Invalid() is a key
  // that is present, so it must not look like the missing one.
  const std::vector<Row> rows = {
      {"preset", SettingValue(OtherKindValue{"QStringList", "besar, luas"})},
      {"fps", SettingValue(std::string("30"))},
      {"bitrate", SettingValue(OtherKindValue{"QSize", ""})},
      {"streamWidth", SettingValue(OtherKindValue{"Invalid", ""})},
      {"streamHeight", SettingValue(OtherKindValue{"QRect", ""})},
      {"missing", std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.key);
    EXPECT_EQ(store.value(row.key), row.value);
  }
  UserDefaults defaults(std::make_unique<QSettingsStore>(path()));
  defaults.registerDefaults({{"preset", std::string("seimbang")}, {"bitrate", int64_t{24000000}}});
  // The file has an entry for preset, but a list is no string, so the registered value answers.
  // For fps the text "30" converts to 30 with nothing registered.
  EXPECT_EQ(defaults.stringForKey("preset"), "seimbang");
  EXPECT_EQ(defaults.integerForKey("bitrate"), 24000000);
  EXPECT_EQ(defaults.integerForKey("fps"), 30);
  EXPECT_EQ(defaults.valueForKey("bitrate"), SettingValue(OtherKindValue{"QSize", ""}));
}

TEST(QSettingsStoreApp, TheApplicationStoreLivesUnderTavelo) {
  // Only the file name is asked for; nothing is written, as this store is not in a temporary
  // directory.
  QSettingsStore store;
  EXPECT_TRUE(store.fileName().endsWith("Tavelo/Tavelo.conf")) << store.fileName().toStdString();
}

}  // namespace
}  // namespace tavelo
