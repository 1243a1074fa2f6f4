#include "base/Log.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/AsioQueue.h"

namespace tavelo {
namespace {

constexpr const char* kFolderName = "tavelo";
constexpr const char* kFileName = "tavelo.log";
constexpr const char* kRotatedName = "tavelo.log.1";
constexpr auto kRepeatWindow = std::chrono::seconds(1);

using SteadyTime = std::chrono::steady_clock::time_point;

// A home no other user can write in: anyone who can write there can plant
// the folders or the file before us (as in /tmp). Links to the home itself
// are the user's own business and are followed.
bool isUsableHome(const std::string& home) {
  struct stat st {};
  if (home.empty() || home[0] != '/' || ::stat(home.c_str(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && (st.st_uid == geteuid() || st.st_uid == 0) &&
         (st.st_mode & S_IWOTH) == 0;
}

std::string homeDirectory() {
  if (const char* home = std::getenv("HOME"); home && *home) return isUsableHome(home) ? home : "";
  if (const passwd* pw = getpwuid(geteuid()); pw && pw->pw_dir && isUsableHome(pw->pw_dir))
    return pw->pw_dir;
  return {};
}

// Where the log's folder hangs: an absolute $XDG_STATE_HOME (the desktop's
// rule: a relative one is ignored), made 0700 when missing, else the home
// with ".local/state" below it. Empty when neither is fit for a private file.
struct StateBase {
  std::string root;                  // opened as it is
  std::vector<const char*> folders;  // then these, each without following a link
};

StateBase stateBase() {
  if (const char* state = std::getenv("XDG_STATE_HOME"); state && state[0] == '/') {
    ::mkdir(state, 0700);
    if (isUsableHome(state)) return {state, {}};
    return {};
  }
  std::string home = homeDirectory();
  if (home.empty()) return {};
  return {home, {".local", "state"}};
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Fd& operator=(Fd&& other) noexcept {
    std::swap(fd_, other.fd_);
    return *this;
  }
  int get() const { return fd_; }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};

// Opens (making it when missing) the folder `name` in `parent`, without
// following a link, and only when it is the user's. `closeToOthers` makes it
// 0700.
Fd openOwnFolder(int parent, const char* name, bool closeToOthers) {
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  Fd dir(::openat(parent, name, flags));
  if (!dir.ok() && errno == ENOENT) {
    ::mkdirat(parent, name, 0700);
    dir = Fd(::openat(parent, name, flags));
  }
  if (!dir.ok()) return Fd();
  struct stat st {};
  if (::fstat(dir.get(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid()) return Fd();
  if (closeToOthers && (st.st_mode & 07777) != 0700 && ::fchmod(dir.get(), 0700) != 0) return Fd();
  return dir;
}

// The log file in `folder`, opened for appending, with its size; only a
// regular file of the user's with this one name.
Fd openOwnFile(int folder, off_t* size) {
  Fd file(::openat(folder, kFileName,
                   O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600));
  if (!file.ok()) return Fd();
  struct stat st {};
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
      st.st_nlink != 1)
    return Fd();
  if ((st.st_mode & 07777) != 0600 && ::fchmod(file.get(), 0600) != 0) return Fd();
  *size = st.st_size;
  return file;
}

// One write of the whole line, or none: a short write (a full disk, a size
// limit) is cut back to where the line began.
bool writeWhole(int fd, off_t sizeBefore, const std::string& line) {
  ssize_t n;
  do {
    n = ::write(fd, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
  if (n == static_cast<ssize_t>(line.size())) return true;
  if (n > 0) (void)::ftruncate(fd, sizeBefore);
  return false;
}

void writeToStandardError(const std::string& line) {
  ssize_t n;
  do {
    n = ::write(STDERR_FILENO, line.data(), line.size());
  } while (n < 0 && errno == EINTR);
}

struct Destination {
  StateBase base;  // an empty root: standard error
  std::string file;
};

const Destination& destination() {
  // Never destroyed, like the queue: the log thread may still be writing a
  // line while the process's statics are being torn down at exit.
  static const auto* d = [] {
    auto* out = new Destination;
    out->base = stateBase();
    if (out->base.root.empty()) return out;
    out->file = out->base.root;
    for (const char* folder : out->base.folders) out->file += std::string("/") + folder;
    out->file += std::string("/") + kFolderName + "/" + kFileName;
    return out;
  }();
  return *d;
}

// Appends one line to the log file, rotating it at the cap. False when the
// file cannot be opened safely or written.
bool appendToFile(const std::string& line) {
  const Destination& d = destination();
  if (d.base.root.empty()) return false;
  Fd parent(::open(d.base.root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent.ok()) return false;
  for (const char* folder : d.base.folders) {
    parent = openOwnFolder(parent.get(), folder, false);
    if (!parent.ok()) return false;
  }
  Fd logs = openOwnFolder(parent.get(), kFolderName, true);
  if (!logs.ok()) return false;
  off_t size = 0;
  Fd file = openOwnFile(logs.get(), &size);
  if (!file.ok()) return false;
  if (size > 0 && static_cast<size_t>(size) + line.size() > kLogFileCap) {
    if (::renameat(logs.get(), kFileName, logs.get(), kRotatedName) == 0) {
      file = openOwnFile(logs.get(), &size);
      if (!file.ok()) return false;
    }
  }
  return writeWhole(file.get(), size, line);
}

void emit(const std::string& line) {
  if (!appendToFile(line)) writeToStandardError(line);
}

// Repeats of one message, on the log queue only.
struct RepeatState {
  std::string message;
  SteadyTime firstAt;
  int repeats = 0;
  uint64_t window = 0;  // tells a window's own timer from a later window's
};

RepeatState& repeats() {
  static auto* state = new RepeatState;
  return *state;
}

std::string stamped(std::string_view message) {
  std::string line = logTimestamp();
  line.reserve(line.size() + message.size() + 2);
  line += ' ';
  line += message;
  line += '\n';
  return line;
}

void closeRepeats() {
  RepeatState& r = repeats();
  if (r.repeats > 0)
    emit(stamped("Tavelo: pesan sebelumnya terulang " + std::to_string(r.repeats) + " kali lagi"));
  r.repeats = 0;
  r.message.clear();
  ++r.window;
}

AsioQueue& logQueue() {
  // Never destroyed: lines logged during static destruction still have a queue.
  static auto* queue = new std::shared_ptr<AsioQueue>(AsioQueue::create("tavelo.log"));
  return **queue;
}

void write(const std::string& message, const std::string& line, SteadyTime at) {
  RepeatState& r = repeats();
  if (!r.message.empty() && message == r.message && at - r.firstAt < kRepeatWindow) {
    if (r.repeats++ == 0) {
      uint64_t window = r.window;
      auto left = std::chrono::duration<double>(kRepeatWindow - (at - r.firstAt)).count();
      logQueue().asyncAfter(left, [window] {
        if (repeats().window == window) closeRepeats();
      });
    }
    return;
  }
  closeRepeats();
  emit(line);
  r.message = message;
  r.firstAt = at;
}

}  // namespace

const std::string& logFilePath() { return destination().file; }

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
  auto at = std::chrono::steady_clock::now();
  std::string line = stamped(message);
  destination();  // fixed at the first call, on the caller's thread
  logQueue().async(
      [message = std::string(message), line = std::move(line), at] { write(message, line, at); });
}

void flushLog() {
  logQueue().sync([] { closeRepeats(); });
}

}  // namespace tavelo
