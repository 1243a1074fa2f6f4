#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "support/LogCapture.h"

namespace tavelo {
namespace {

std::vector<std::string> fileLines() {
  flushLog();
  std::ifstream in(logFilePath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, CreatesTheMissingDirectoryAndWritesStampedLines) {
  // The test's own HOME starts empty: no Library/Logs yet.
  std::filesystem::remove_all(std::filesystem::path(logFilePath()).parent_path());
  NSLog("Tavelo: satu");
  NSLog("Tavelo: dua");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tavelo: .*$)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  EXPECT_EQ(lines[0].substr(24), "Tavelo: satu");
  EXPECT_EQ(lines[1].substr(24), "Tavelo: dua");
}

TEST(Log, DeletedFileIsCreatedAgainByTheNextLine) {
  NSLog("Tavelo: sebelum");
  flushLog();
  std::filesystem::remove(logFilePath());
  NSLog("Tavelo: sesudah");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(24), "Tavelo: sesudah");
}

TEST(Log, ConcurrentCallersProduceWholeLines) {
  testing::LogCapture capture;
  constexpr int kThreads = 8, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        NSLog("Tavelo: thread " + std::to_string(t) + " line " + std::to_string(i) + " " +
              std::string(100, 'x'));
    });
  for (auto& th : threads) th.join();
  auto messages = capture.messages();
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole(R"(^Tavelo: thread \d line \d+ x{100}$)");
  for (const auto& m : messages) ASSERT_TRUE(std::regex_match(m, whole)) << m;
}

TEST(Log, UnwritableLocationNeverFailsTheCaller) {
  flushLog();
  auto dir = std::filesystem::path(logFilePath()).parent_path();
  std::filesystem::remove_all(dir);
  // A file where the directory should be: nothing can be created.
  std::filesystem::create_directories(dir.parent_path());
  std::ofstream(dir.string()) << "blocker";
  NSLog("Tavelo: hilang");
  flushLog();
  EXPECT_FALSE(std::filesystem::is_directory(dir));
  std::filesystem::remove(dir);
  NSLog("Tavelo: kembali");
  EXPECT_EQ(fileLines().size(), 1u);
}

}  // namespace
}  // namespace tavelo
