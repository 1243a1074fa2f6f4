#include "base/Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "base/AsioQueue.h"

namespace tavelo {
namespace {

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return "/tmp";
}

AsioQueue& logQueue() {
  // Never destroyed: lines logged during static destruction still have a queue.
  static auto* queue = new std::shared_ptr<AsioQueue>(AsioQueue::create("tavelo.log"));
  return **queue;
}

void appendLine(const std::string& path, const std::string& line) {
  // The directory does not exist on a fresh Linux account; without it every
  // line would be lost, so it is made (again) whenever the file cannot be opened.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
  }
  // One write per line: with O_APPEND the kernel places it whole at the end.
  const char* data = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t n = ::write(fd, data, left);
    if (n <= 0) break;
    data += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace

const std::string& logFilePath() {
  // Never destroyed, like the queue: the log thread may still be writing a
  // line while the process's statics are being torn down at exit.
  static const auto* path = new std::string(homeDirectory() + "/Library/Logs/Tavelo.log");
  return *path;
}

std::string logTimestamp() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  char buffer[32];
  size_t n = std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &local);
  std::snprintf(buffer + n, sizeof buffer - n, ".%03d", static_cast<int>(millis.count()));
  return buffer;
}

void NSLog(std::string_view message) {
  std::string line = logTimestamp();
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  const std::string& path = logFilePath();
  logQueue().async([&path, line = std::move(line)] { appendLine(path, line); });
}

void flushLog() {
  logQueue().sync([] {});
}

}  // namespace tavelo
