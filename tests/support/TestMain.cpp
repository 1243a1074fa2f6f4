// Every test process gets a HOME of its own, so that the log file and any
// settings it writes never mix with another process's or the developer's.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "tavelo-test-XXXXXX").string();
  if (mkdtemp(dir.data()) != nullptr) setenv("HOME", dir.c_str(), 1);
  testing::InitGoogleTest(&argc, argv);
  int rc = RUN_ALL_TESTS();
  std::error_code ec;
  if (!getenv("TAVELO_KEEP_TEST_HOME")) std::filesystem::remove_all(dir, ec);
  return rc;
}
