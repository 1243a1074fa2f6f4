// The temporary folders of the headless servers and the fake phone's homes:
// a killed test's folder goes when the next one under its prefix is made,
// while the folders and files of tests running beside it stay.
#include "support/OwnedTempFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/TiedChild.h"

namespace tavelo::testing {
namespace {

namespace fs = std::filesystem;

TEST(OwnedTempFolder, OnlyTheFoldersOfOwnersNoLongerRunningGo) {
  const std::string prefix = "tavelo-owned-" + std::to_string(getpid()) + "-";
  std::string mine = ownerMark();
  std::replace(mine.begin(), mine.end(), ':', '-');
  const std::string pid = std::to_string(getpid());
  const fs::path tmp = fs::temp_directory_path();
  const struct {
    std::string name;
    bool folder;
    bool goes;
  } cases[] = {
      {mine + "-abcdef", true, false},           // this running test's own
      {"999999999-1-abcdef", true, true},        // an owner that no longer runs
      {pid + "-1-abcdef", true, true},           // this pid, recycled: another start time
      {"999999999-1-abcdef.log", false, false},  // a file, not a folder
      {"999999999-1", true, false},              // not a name this helper makes
      {"wev-999999999", true, false},
      {"999999999-1-abc", true, false},
  };
  for (const auto& c : cases) {
    const fs::path path = tmp / (prefix + c.name);
    if (c.folder) {
      fs::create_directory(path);
      std::ofstream(path / "inside") << "kept?\n";
    } else {
      std::ofstream(path) << "kept?\n";
    }
  }
  const std::string made = makeOwnedTempFolder(prefix);
  ASSERT_FALSE(made.empty());
  EXPECT_TRUE(fs::is_directory(made));
  EXPECT_EQ(fs::path(made).filename().string().rfind(prefix + mine + "-", 0), 0u) << made;
  EXPECT_EQ(fs::status(made).permissions() & fs::perms::all, fs::perms::owner_all);
  for (const auto& c : cases) {
    const fs::path path = tmp / (prefix + c.name);
    EXPECT_EQ(fs::exists(path), !c.goes) << path << (c.goes ? " was left" : " was taken");
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  EXPECT_EQ(removeDeadOwnersFolders(prefix), 0) << "this running test's own folder stays";
  EXPECT_TRUE(fs::exists(made));
  fs::remove_all(made);
}

}  // namespace
}  // namespace tavelo::testing
