/*
 * Exercises the log end to end: lines go in through NSLog, flushLog pushes out what is pending,
 * and the result is read back from the file at logFilePath() or through a LogCapture. The tests in
 * this process share one log file, so those that count lines clear the file or its folder
 * beforehand. Cases that alter limits, mounts, user or environment run in a child process instead,
 * which reports the check that failed through its exit code.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "base/Log.h"
#include "support/LogCapture.h"
#include "support/SkipOutsideCI.h"

namespace tavelo {
namespace {

// Flushes before opening, so that lines logged just before the call are counted. A file that
// cannot be opened gives an empty vector, not an error.
std::vector<std::string> fileLines() {
  flushLog();
  std::ifstream in(logFilePath());
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(Log, CreatesTheMissingDirectoryAndWritesStampedLines) {
  // The test's own HOME starts empty: the desktop's state folder for
  // programs, and nothing of another platform's.
  const std::string home = getenv("HOME");
  EXPECT_EQ(logFilePath(), home + "/.local/state/tavelo/tavelo.log");
  // Removes the whole folder, so that the next line has to create it and the count of two below
  // cannot include older lines.
  std::filesystem::remove_all(std::filesystem::path(logFilePath()).parent_path());
  NSLog("Tavelo: satu");
  NSLog("Tavelo: dua");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 2u);
  const std::regex stamped(R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tavelo: .*$)");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
  // The stamp takes 23 characters (10 for the date, a space, 8 for the time, 4 for the
  // milliseconds) and a space follows, so the message starts at index 24.
  EXPECT_EQ(lines[0].substr(24), "Tavelo: satu");
  EXPECT_EQ(lines[1].substr(24), "Tavelo: dua");
  EXPECT_FALSE(std::filesystem::exists(home + "/Library"));
}

TEST(Log, DeletedFileIsCreatedAgainByTheNextLine) {
  NSLog("Tavelo: sebelum");
  // The first line has to be on disk before the file is removed. Written later, it would land in
  // the new file and make two lines.
  flushLog();
  std::filesystem::remove(logFilePath());
  NSLog("Tavelo: sesudah");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(24), "Tavelo: sesudah");
}

TEST(Log, ConcurrentCallersProduceWholeLines) {
  testing::LogCapture capture;
  // Keep the thread count below ten: the pattern below accepts a single digit for the thread.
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
  // 8 threads of 200 lines make 1600 messages. The counter in each line makes it differ from its
  // thread's previous one.
  ASSERT_EQ(messages.size(), static_cast<size_t>(kThreads * kLines));
  const std::regex whole(R"(^Tavelo: thread \d line \d+ x{100}$)");
  for (const auto& m : messages) ASSERT_TRUE(std::regex_match(m, whole)) << m;
}

TEST(Log, UnwritableLocationNeverFailsTheCaller) {
  // A line still pending here could recreate the folder after it is removed and get in the way of
  // the blocker.
  flushLog();
  auto dir = std::filesystem::path(logFilePath()).parent_path();
  std::filesystem::remove_all(dir);
  // A file where the directory should be: nothing can be created.
  std::filesystem::create_directories(dir.parent_path());
  // The temporary stream closes at the end of the statement, leaving a regular file under the
  // folder's name.
  std::ofstream(dir.string()) << "blocker";
  NSLog("Tavelo: hilang");
  flushLog();
  EXPECT_FALSE(std::filesystem::is_directory(dir));
  std::filesystem::remove(dir);
  NSLog("Tavelo: kembali");
  // Exactly one line: logging recovers once the blocker is gone, and the line logged meanwhile is
  // dropped, not kept for later.
  EXPECT_EQ(fileLines().size(), 1u);
}

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string logDir() { return std::filesystem::path(logFilePath()).parent_path().string(); }

TEST(Log, TheFileIsPrivateInAPrivateFolder) {
  flushLog();
  std::filesystem::remove_all(logDir());
  NSLog("Tavelo: pribadi");
  flushLog();
  struct stat file {
  }, dir{};
  // lstat describes the entry itself, so a link in its place would not pass with its target's
  // mode.
  ASSERT_EQ(lstat(logFilePath().c_str(), &file), 0);
  ASSERT_EQ(lstat(logDir().c_str(), &dir), 0);
  // The mask drops the file type and keeps the permission bits together with setuid, setgid and
  // sticky, so none of those may be set either.
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
  // A folder and a file left open to others by an earlier run are closed.
  chmod(logDir().c_str(), 0755);
  // The modes are loosened while the log is already in use, so the next line has to tighten both
  // again, not just set them on creation.
  chmod(logFilePath().c_str(), 0644);
  NSLog("Tavelo: pribadi lagi");
  flushLog();
  ASSERT_EQ(lstat(logFilePath().c_str(), &file), 0);
  ASSERT_EQ(lstat(logDir().c_str(), &dir), 0);
  EXPECT_EQ(file.st_mode & 07777, 0600u);
  EXPECT_EQ(dir.st_mode & 07777, 0700u);
}

TEST(Log, NothingIsWrittenThroughALink) {
  flushLog();
  const std::filesystem::path victimDir = std::filesystem::path(getenv("HOME")) / "orang-lain";
  std::filesystem::create_directories(victimDir);
  const std::string victim = (victimDir / ".profile").string();
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"the file is a link",
       [&] {
         std::filesystem::create_directories(logDir());
         std::filesystem::create_symlink(victim, logFilePath());
       }},
      {"the folder is a link",
       [&] {
         // Only the parent is made, because the link needs the folder's own name to be free.
         std::filesystem::create_directories(std::filesystem::path(logDir()).parent_path());
         std::filesystem::create_directory_symlink(victimDir, logDir());
       }},
      {"the file is a hard link",
       [&] {
         std::filesystem::create_directories(logDir());
         // A hard link looks like a regular file even to lstat, so refusing symbolic links alone
         // would not pass this case.
         std::filesystem::create_hard_link(victim, logFilePath());
       }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    std::filesystem::remove_all(logDir());
    std::ofstream(victim) << "# start-up\n";
    // Anyone may write to the target, so file permissions cannot be what keeps it unchanged; the
    // log itself has to refuse.
    chmod(victim.c_str(), 0666);
    k.plant();
    NSLog("Tavelo: lewat tautan");
    flushLog();
    EXPECT_EQ(readAll(victim), "# start-up\n");
    // Removes the link by its own name and leaves the folder it points to, which the next case
    // still needs.
    if (std::filesystem::is_symlink(logDir())) std::filesystem::remove(logDir());
    std::filesystem::remove_all(logDir());
  }
  std::filesystem::remove_all(victimDir);
}

TEST(Log, ARepeatedLineIsCountedNotRepeated) {
  flushLog();
  std::filesystem::remove(logFilePath());
  // The first of the 50 is written at once and the other 49 are only counted; the different line
  // after them brings out the count, giving three lines.
  for (int i = 0; i < 50; ++i) NSLog("Tavelo: sama");
  NSLog("Tavelo: lain");
  auto lines = fileLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].substr(24), "Tavelo: sama");
  EXPECT_EQ(lines[1].substr(24), "Tavelo: pesan sebelumnya terulang 49 kali lagi");
  EXPECT_EQ(lines[2].substr(24), "Tavelo: lain");
  // Read back as the callers logged it.
  testing::LogCapture capture;
  for (int i = 0; i < 3; ++i) NSLog("Tavelo: tiga kali");
  EXPECT_EQ(capture.count("Tavelo: tiga kali"), 3);
}

TEST(Log, TheFileIsRotatedOnceAtItsCap) {
  flushLog();
  std::filesystem::remove_all(logDir());
  const std::string rotated = logFilePath() + ".1";
  const std::string filler(1000, 'x');
  // Each line is longer than 1000 bytes, so the extra 100 lines carry the total past the cap
  // whatever the division rounds off.
  const size_t lines = kLogFileCap / 1000 + 100;
  for (size_t i = 0; i < lines; ++i) NSLog("Tavelo: " + std::to_string(i) + " " + filler);
  flushLog();
  auto size = [](const std::string& p) { return std::filesystem::file_size(p); };
  ASSERT_TRUE(std::filesystem::exists(rotated));
  EXPECT_LE(size(logFilePath()), kLogFileCap);
  EXPECT_LE(size(rotated), kLogFileCap);
  // A line here is a little over 1000 bytes, so a file rotated only when the next line no longer
  // fits ends within 2000 bytes of the cap.
  EXPECT_GT(size(rotated), kLogFileCap - 2000);
  // The newest line is the last of the current file, and no line is lost
  // across the rotation.
  auto current = fileLines();
  ASSERT_FALSE(current.empty());
  EXPECT_EQ(current.back().substr(24), "Tavelo: " + std::to_string(lines - 1) + " " + filler);
  std::ifstream old(rotated);
  std::string last;
  for (std::string line; std::getline(old, line);) last = line;
  // The number follows the 24 characters of stamp and the 8 of "Tavelo: ", hence index 32, and
  // stoul stops at the space after it. The last number of the old file must come directly before
  // the first of the new one.
  EXPECT_EQ(std::stoul(last.substr(32)) + 1, std::stoul(current.front().substr(32)));
  // A second rotation replaces the first: one rotated file, never more.
  for (size_t i = 0; i < lines; ++i) NSLog("Tavelo: " + std::to_string(i) + " " + filler);
  flushLog();
  EXPECT_FALSE(std::filesystem::exists(logFilePath() + ".2"));
  EXPECT_LE(size(logFilePath()), kLogFileCap);
}

// The cases below need a process of their own: the log's place is fixed at
// its first use, and they change the process's limits, user or mounts.
class LogProcess : public ::testing::Test {
 protected:
  // In this style the child starts the test binary afresh and runs the test up to its EXPECT_EXIT,
  // so it inherits neither threads nor a log place already fixed by earlier tests.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The do-while makes the macro one statement, usable as the body of an unbraced if or for. _exit
// ends the child without running exit handlers or static destructors.
#define CHECK_OR_EXIT(cond, code)                  \
  do {                                             \
    if (!(cond)) {                                 \
      std::fprintf(stderr, "failed: %s\n", #cond); \
      _exit(code);                                 \
    }                                              \
  } while (0)

// A file size limit cuts writes short exactly as a full disk does.
[[noreturn]] void logPastAFullDisk() {
  // By default this signal kills the process at the limit; when it is ignored, the write fails
  // with an error that the log has to handle.
  signal(SIGXFSZ, SIG_IGN);
  NSLog("Tavelo: awal");
  flushLog();
  const auto start = static_cast<rlim_t>(std::filesystem::file_size(logFilePath()));
  // A line below takes about 120 bytes (24 stamp, 14 text, 1 or 2 digits, 80 filler, newline), so
  // eight fit in the 1000 and the ninth would cross the limit.
  rlimit limit{start + 1000, start + 1000};
  CHECK_OR_EXIT(setrlimit(RLIMIT_FSIZE, &limit) == 0, 2);
  for (int i = 0; i < 30; ++i) NSLog("Tavelo: baris " + std::to_string(i) + std::string(80, 'y'));
  flushLog();
  std::string text = readAll(logFilePath());
  CHECK_OR_EXIT(!text.empty() && text.back() == '\n', 3);
  std::istringstream in(text);
  const std::regex whole(
      R"(^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3} Tavelo: (awal|baris \d+y{80})$)");
  int n = 0;
  for (std::string line; std::getline(in, line); ++n)
    CHECK_OR_EXIT(std::regex_match(line, whole), 4);
  // 31 lines were logged. More than one shows that some fitted after the first, and fewer than 31
  // that the limit was really reached.
  CHECK_OR_EXIT(n > 1 && n < 31, 5);
  _exit(0);
}

TEST_F(LogProcess, AFullDiskNeverLeavesHalfALine) {
  EXPECT_EXIT(logPastAFullDisk(), ::testing::ExitedWithCode(0), "");
}

// A private /tmp, where another user has planted a link to the user's
// start-up file where the log would go; then a user that has no entry in the
// password database, with no HOME, logs.
[[noreturn]] void logWithoutAHome() {
  CHECK_OR_EXIT(unshare(CLONE_NEWNS) == 0, 2);
  // Has to precede the tmpfs mount: while mounts are shared, the new /tmp would propagate out of
  // this namespace.
  CHECK_OR_EXIT(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0, 3);
  CHECK_OR_EXIT(mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") == 0, 4);
  std::filesystem::create_directories("/tmp/.local/state/tavelo");
  for (const char* planted : {"/tmp/.local", "/tmp/.local/state", "/tmp/.local/state/tavelo"})
    std::filesystem::permissions(planted, std::filesystem::perms::all);
  std::ofstream("/tmp/victim") << "# start-up\n";
  chmod("/tmp/victim", 0666);
  std::filesystem::create_symlink("/tmp/victim", "/tmp/.local/state/tavelo/tavelo.log");
  // The group goes first, since after setuid the process may no longer change it. Both come after
  // the mounts, which need root.
  CHECK_OR_EXIT(setgid(54321) == 0 && setuid(54321) == 0, 5);
  unsetenv("HOME");
  unsetenv("XDG_STATE_HOME");
  NSLog("Tavelo: tanpa rumah");
  flushLog();
  CHECK_OR_EXIT(readAll("/tmp/victim") == "# start-up\n", 6);
  _exit(0);
}

TEST_F(LogProcess, WithoutAHomeTheLogGoesToStandardErrorNeverUnderTmp) {
  if (geteuid() != 0)
    TAVELO_SKIP_OUTSIDE_CI() << "needs root for a private /tmp and a user with no home";
  // The last argument is matched against the child's standard error, which is where the line has
  // to turn up.
  EXPECT_EXIT(logWithoutAHome(), ::testing::ExitedWithCode(0), "Tavelo: tanpa rumah");
}

// $XDG_STATE_HOME moves the log (made 0700 when missing); a relative one is
// ignored, and one that others may write in is no place for a private file.
enum class Prepared { missing, own, shared };

[[noreturn]] void logUnderStateHome(const std::string& state, Prepared prepared,
                                    const std::string& expected) {
  if (prepared != Prepared::missing) {
    std::filesystem::create_directories(state);
    // An explicit chmod, because the umask may take bits away from a newly created directory.
    chmod(state.c_str(), prepared == Prepared::shared ? 0777 : 0700);
  }
  setenv("XDG_STATE_HOME", state.c_str(), 1);
  NSLog("Tavelo: keadaan");
  flushLog();
  // An empty path is how the log tells that it writes to standard error.
  CHECK_OR_EXIT(logFilePath() == expected, 2);
  if (!expected.empty())
    CHECK_OR_EXIT(readAll(expected).find("Tavelo: keadaan\n") != std::string::npos, 3);
  // A relative state is ignored and so never created, which leaves no folder to check.
  if (prepared == Prepared::missing && state[0] == '/') {
    struct stat st {};
    CHECK_OR_EXIT(lstat(state.c_str(), &st) == 0 && (st.st_mode & 07777) == 0700, 4);
  }
  _exit(0);
}

TEST_F(LogProcess, StateHomeChoosesTheFolder) {
  const std::string home = getenv("HOME");
  struct Case {
    std::string state;
    Prepared prepared;
    std::string expected;  // empty: standard error
  } cases[] = {
      {home + "/keadaan", Prepared::own, home + "/keadaan/tavelo/tavelo.log"},
      {home + "/baru", Prepared::missing, home + "/baru/tavelo/tavelo.log"},
      {"relatif/keadaan", Prepared::missing, home + "/.local/state/tavelo/tavelo.log"},
      {home + "/bersama", Prepared::shared, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.state);
    // Each case gets its own child, so neither the variable nor the log place chosen in one
    // reaches the next.
    EXPECT_EXIT(logUnderStateHome(c.state, c.prepared, c.expected), ::testing::ExitedWithCode(0),
                "");
  }
}

}  // namespace
}  // namespace tavelo
