/*
 * Checks how UserDefaults answers reads from two layers: values set in a MemorySettingsStore, and
 * registered defaults behind them. The fixture builds a fresh pair for each test, so nothing
 * stored in one test reaches the next. Writes go either through UserDefaults or, for a kind its
 * setters do not offer, straight into the store.
 */
#include <gtest/gtest.h>

#include "base/UserDefaults.h"

namespace tavelo {
namespace {

struct DefaultsFixture : ::testing::Test {
  MemorySettingsStore* store = nullptr;
  std::unique_ptr<UserDefaults> defaults;
  void SetUp() override {
    auto owned = std::make_unique<MemorySettingsStore>();
    // Taken before the move: ownership passes to defaults, and this raw pointer is the tests' way
    // to look behind it.
    store = owned.get();
    defaults = std::make_unique<UserDefaults>(std::move(owned));
    defaults->registerDefaults({{"preset", std::string("seimbang")},
                                {"fps", int64_t{60}},
                                {"bitrate", int64_t{24000000}}});
  }
};

TEST_F(DefaultsFixture, RegisteredValuesAnswerAndAreNeverWrittenToTheStore) {
  EXPECT_EQ(defaults->integerForKey("fps"), 60);
  EXPECT_EQ(defaults->stringForKey("preset"), "seimbang");
  EXPECT_EQ(store->size(), 0u);
}

TEST_F(DefaultsFixture, StoredValueWinsOverRegisteredOne) {
  defaults->setInteger("fps", 30);
  defaults->setString("preset", "luas");
  EXPECT_EQ(defaults->integerForKey("fps"), 30);
  EXPECT_EQ(defaults->stringForKey("preset"), "luas");
}

TEST_F(DefaultsFixture, UnknownKeysAnswerZeroOrNothing) {
  EXPECT_EQ(defaults->integerForKey("nothing"), 0);
  EXPECT_EQ(defaults->stringForKey("nothing"), std::nullopt);
}

TEST_F(DefaultsFixture, StringsAndIntegersConvertLikeThePlatformDefaults) {
  defaults->setString("streamWidth", "1920");
  defaults->setString("bad", "lebar");
  EXPECT_EQ(defaults->integerForKey("streamWidth"), 1920);
  // Text that is no number reads as 0, the same answer as for a missing key.
  EXPECT_EQ(defaults->integerForKey("bad"), 0);
  // The other direction: registered as an integer, read back as its decimal digits.
  EXPECT_EQ(defaults->stringForKey("bitrate"), "24000000");
}

// A value of a kind the system never writes: the checks see it as it is, the
// plain reads see the registered value behind it.
TEST_F(DefaultsFixture, AValueOfAnotherKindIsSeenOnlyByValueForKey) {
  store->setValue("fps", OtherKindValue{"QStringList", "30, 60"});
  EXPECT_EQ(defaults->valueForKey("fps"), SettingValue(OtherKindValue{"QStringList", "30, 60"}));
  EXPECT_EQ(defaults->integerForKey("fps"), 60);
  EXPECT_EQ(defaults->stringForKey("fps"), "60");
  EXPECT_EQ(defaults->valueForKey("preset"), SettingValue(std::string("seimbang")));
  EXPECT_EQ(defaults->valueForKey("nothing"), std::nullopt);
}

}  // namespace
}  // namespace tavelo
