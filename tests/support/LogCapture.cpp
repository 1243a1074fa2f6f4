/*
 * Reads back the messages logged since a LogCapture was made. The constructor notes the log file's
 * size, and messages() reads from that offset anew on each call, so count() and contains() also
 * see later messages.
 */
#include "support/LogCapture.h"

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "base/Log.h"

namespace tavelo::testing {
namespace {
size_t fileSize() {
  std::error_code ec;
  auto size = std::filesystem::file_size(logFilePath(), ec);
  // A log file that does not exist yet counts as empty, so reading starts at its beginning.
  return ec ? 0 : static_cast<size_t>(size);
}
}  // namespace

LogCapture::LogCapture() {
  // Flushed first, so that earlier messages lie before start_.
  flushLog();
  start_ = fileSize();
}

std::vector<std::string> LogCapture::messages() const {
  flushLog();
  std::ifstream in(logFilePath(), std::ios::binary);
  std::vector<std::string> out;
  if (!in) return out;
  in.seekg(static_cast<std::streamoff>(start_));
  std::string line;
  // The log counts a repeated message instead of writing it again; the
  // messages are read back as they were logged.
  static const std::regex repeated("Tavelo: pesan sebelumnya terulang ([0-9]+) kali lagi");
  std::smatch m;
  while (std::getline(in, line)) {
    // "yyyy-MM-dd HH:mm:ss.SSS " is 24 characters.
    std::string message = line.size() > 24 ? line.substr(24) : std::string();
    if (!out.empty() && std::regex_match(message, m, repeated)) {
      // A line saying 3 adds three copies to the one already there, four in all.
      out.insert(out.end(), std::stoul(m[1]), std::string(out.back()));
      continue;
    }
    out.push_back(std::move(message));
  }
  return out;
}

int LogCapture::count(const std::string& message) const {
  int n = 0;
  for (const auto& m : messages()) n += (m == message);
  return n;
}

bool LogCapture::contains(const std::string& prefix) const {
  for (const auto& m : messages())
    if (m.rfind(prefix, 0) == 0) return true;
  return false;
}

}  // namespace tavelo::testing
