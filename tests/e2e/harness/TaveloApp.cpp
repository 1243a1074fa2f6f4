/*
 * Runs the tavelo program in a temporary HOME with a fake adb and watches it from outside, through
 * its log, /proc, the record of adb calls and the X monitor list. The constructor lays out the
 * folder, start() builds the environment and launches the program, and the destructor stops it
 * before deleting the folder. The waits poll through pollUntil() and read their source afresh at
 * each step, so they keep no position between calls. Tests steer the fake adb through small files
 * beside it, which it looks up on each run.
 */
#include "e2e/harness/TaveloApp.h"

#include <algorithm>
#include <cstdio>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "e2e/harness/Monitors.h"
#include "support/OwnedTempFolder.h"

namespace tavelo::testing {

namespace fs = std::filesystem;

// The override is read at run time, the other path is fixed by the build. When the build defines
// none the result is empty, and start() reports the program as not built.
std::string taveloBinary() {
#ifdef TAVELO_BINARY
  if (const char* over = getenv("TAVELO_BINARY_OVERRIDE")) return over;
  return TAVELO_BINARY;
#else
  return {};
#endif
}

std::string phoneBinary() {
#ifdef TAVELO_PHONE_BINARY
  return TAVELO_PHONE_BINARY;
#else
  return {};
#endif
}

// The condition is tested before the clock, so a limit of 0 still tests once and there is a last
// test after the final sleep. The wait can overrun by one step plus the time done() takes.
bool pollUntil(const std::function<bool()>& done, double timeoutSeconds, int stepMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  while (true) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
  }
}

namespace {

// A file that does not exist reads as empty, so polls that begin before the program has written
// its log simply find no lines.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The fake adb: answers `devices` from a file and records every call. It is
// a shell script because the real one is a program run with arguments: the
// bridge must run it directly, with no shell of its own.
const char* const kFakeAdb =
    "#!/bin/sh\n"
    "dir=$(dirname \"$0\")\n"
    "echo \"$*\" >> \"$dir/calls.log\"\n"
    "if [ \"$1\" = devices ]; then\n"
    "  echo 'List of devices attached'\n"
    "  cat \"$dir/devices.txt\" 2>/dev/null\n"
    "  echo\n"
    "fi\n"
    "if [ \"$3 $4\" = 'shell pm' ] && [ ! -f \"$dir/no-app\" ] && [ ! -f \"$dir/no-app-$2\" ]; "
    "then\n"
    "  echo package:/data/app/com.orvanta.tavelo/base.apk\n"
    "fi\n"
    "if [ \"$3 $4 $5\" = 'shell getprop ro.serialno' ]; then\n"
    "  if [ -f \"$dir/serialno-$2\" ]; then cat \"$dir/serialno-$2\"; else echo \"$2\"; fi\n"
    "fi\n"
    "exit 0\n";

}  // namespace

namespace {

// The socket inode of a listener on 127.0.0.1 (or any address) at `port`, 0 when none.
std::vector<std::string> listenerInodes(uint16_t port) {
  char hexPort[8];
  // The kernel's table shows ports as four upper-case hex digits: 27183 is 6A2F.
  std::snprintf(hexPort, sizeof hexPort, "%04X", port);
  std::vector<std::string> inodes;
  std::istringstream lines(readFile("/proc/net/tcp"));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    words >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >>
        inode;
    if (state != "0A") continue;  // LISTEN
    auto colon = local.find(':');
    if (colon == std::string::npos || local.substr(colon + 1) != hexPort) continue;
    std::string addr = local.substr(0, colon);
    if (addr == "0100007F" || addr == "00000000") inodes.push_back(inode);
  }
  return inodes;
}

}  // namespace

bool portListening(uint16_t port) { return !listenerInodes(port).empty(); }

// A listener belongs to the process if one of its descriptors links to "socket:[inode]" with the
// listener's inode. If the process has ended or its folder cannot be read, the loop has no entries
// and the answer is false.
bool portListeningBy(pid_t pid, uint16_t port) {
  auto inodes = listenerInodes(port);
  if (inodes.empty()) return false;
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    // A descriptor may close between the listing and this read; the link then reads as empty and
    // matches nothing.
    std::error_code linkError;
    std::string target = fs::read_symlink(fd.path(), linkError).string();
    for (const auto& inode : inodes) {
      if (target == "socket:[" + inode + "]") return true;
    }
  }
  return false;
}

TaveloApp::TaveloApp(Options options) : options_(std::move(options)) {
  home_ = makeOwnedTempFolder("tavelo-e2e-");
  if (home_.empty()) return;  // start() names the fault
  fs::create_directories(home_ + "/sdk/platform-tools");
  std::string adb = home_ + "/sdk/platform-tools/adb";
  // The unnamed stream closes at the end of this statement, so the script is complete before it
  // becomes executable.
  std::ofstream(adb) << kFakeAdb;
  chmod(adb.c_str(), 0755);
  setDevices(options_.devices);
  if (!options_.preset.empty() || !options_.settings.empty()) {
    // Where Qt keeps the settings of organisation "Tavelo", application "Tavelo".
    fs::create_directories(home_ + "/.config/Tavelo");
    std::ofstream conf(home_ + "/.config/Tavelo/Tavelo.conf");
    conf << "[General]\n";
    if (!options_.preset.empty()) conf << "preset=" << options_.preset << "\n";
    for (const auto& [key, value] : options_.settings) conf << key << "=" << value << "\n";
  }
}

TaveloApp::~TaveloApp() {
  process_.stop(5);
  if (!home_.empty() && !getenv("TAVELO_KEEP_E2E_HOME")) {
    std::error_code ec;
    fs::remove_all(home_, ec);
  }
}

// Returns an empty string on success, else the reason.
std::string TaveloApp::start() {
  std::string binary = taveloBinary();
  if (binary.empty() || access(binary.c_str(), X_OK) != 0) {
    return "the tavelo program is not built (" + binary + ")";
  }
  if (home_.empty()) return "cannot make a temporary HOME for tavelo";
  ChildProcess::Options o;
  o.env = {{"HOME", home_},
           {"DISPLAY", options_.display},
           {"ANDROID_HOME", home_ + "/sdk"},
           {"QT_QPA_PLATFORM", "xcb"},
           {"XDG_CONFIG_HOME", home_ + "/.config"},
           {"XDG_RUNTIME_DIR", home_}};
  // Inherited values that could lead the program to a real SDK, the desktop of whoever runs the
  // tests, or folders outside its temporary HOME.
  o.unset = {"ANDROID_SDK_ROOT", "WAYLAND_DISPLAY", "SESSION_MANAGER", "DBUS_SESSION_BUS_ADDRESS",
             "XDG_STATE_HOME"};
  if (!options_.session.empty()) {
    // The session's bus and Wayland display; PipeWire's socket and the
    // compositor's are found in the session's runtime folder while the
    // program keeps its own. The program picks its window's platform itself
    // (natively on Wayland) unless the test names one.
    o.env.erase("DISPLAY");
    o.env.erase("QT_QPA_PLATFORM");
    // Replaces the list above. WAYLAND_DISPLAY and the bus address leave it because the session
    // supplies them below; DISPLAY and QT_QPA_PLATFORM join it so that inherited ones do not slip
    // in.
    o.unset = {"ANDROID_SDK_ROOT", "SESSION_MANAGER", "DISPLAY", "XDG_STATE_HOME",
               "QT_QPA_PLATFORM"};
    if (!options_.qtPlatform.empty()) o.env["QT_QPA_PLATFORM"] = options_.qtPlatform;
    const auto runtime = options_.session.find("XDG_RUNTIME_DIR");
    for (const auto& [name, value] : options_.session) {
      if (name == "XDG_RUNTIME_DIR") {
        o.env["PIPEWIRE_RUNTIME_DIR"] = value;
      } else if (name == "WAYLAND_DISPLAY" && !value.empty() && value[0] != '/' &&
                 runtime != options_.session.end()) {
        // A bare name is looked up in XDG_RUNTIME_DIR, which for the program is its own HOME. So
        // wayland-1 with the session folder /tmp/s becomes /tmp/s/wayland-1; an absolute path
        // passes unchanged.
        o.env[name] = runtime->second + "/" + value;
      } else {
        o.env[name] = value;
      }
    }
  }
  o.outputFile = outputPath();
  o.cpus = options_.cpus;
  process_ = ChildProcess({binary}, o);
  return process_.started() ? std::string() : process_.error();
}

int TaveloApp::quit(double graceSeconds) { return process_.stop(graceSeconds); }

std::vector<std::string> TaveloApp::logMessages() const {
  std::vector<std::string> out;
  std::istringstream lines(readFile(logPath()));
  std::string line;
  // The log counts a repeated message instead of writing it again; the
  // messages are read back as they were logged.
  static const std::regex repeated("Tavelo: pesan sebelumnya terulang ([0-9]+) kali lagi");
  std::smatch m;
  // "yyyy-MM-dd HH:mm:ss.SSS " is 24 characters.
  while (std::getline(lines, line)) {
    // A line of 24 characters or fewer becomes an empty message and still takes an index.
    std::string message = line.size() > 24 ? line.substr(24) : "";
    if (!out.empty() && std::regex_match(message, m, repeated)) {
      // After one message "x", a repeat line with the number 3 adds three more, so countLog("x")
      // gives 4. Indexes therefore count messages, not lines of the file.
      out.insert(out.end(), std::stoul(m[1]), std::string(out.back()));
      continue;
    }
    out.push_back(std::move(message));
  }
  return out;
}

// Gives the index of the first message at or after `from` that begins with the prefix, or -1 when
// time runs out. Passing that index plus one as `from` waits for the next such message.
int TaveloApp::waitForLog(const std::string& prefix, double timeoutSeconds, size_t from) const {
  int found = -1;
  pollUntil(
      [&] {
        auto messages = logMessages();
        for (size_t i = from; i < messages.size(); ++i) {
          if (messages[i].rfind(prefix, 0) == 0) {
            found = static_cast<int>(i);
            return true;
          }
        }
        return false;
      },
      timeoutSeconds);
  return found;
}

// Compares the whole message, where waitForLog() compares only its beginning.
int TaveloApp::countLog(const std::string& message) const {
  int n = 0;
  for (const auto& m : logMessages()) n += m == message ? 1 : 0;
  return n;
}

// Asks about this process's own sockets, so another program on the port does not count. When
// waiting for false, a process that has ended satisfies it too.
bool TaveloApp::waitListening(bool listening, double timeoutSeconds) const {
  pid_t pid = process_.pid();
  return pollUntil([&] { return portListeningBy(pid, 27183) == listening; }, timeoutSeconds);
}

void TaveloApp::setDevices(const std::vector<std::string>& lines) {
  std::string path = home_ + "/sdk/platform-tools/devices.txt";
  std::string tmp = path + ".tmp";
  {
    // The block closes the stream, so all lines are in the file before the rename.
    std::ofstream out(tmp);
    for (const auto& l : lines) out << l << "\n";
  }
  fs::rename(tmp, path);  // whole, so a concurrent `devices` never reads half
}

// The fake adb prints this for "-s A shell getprop ro.serialno" when the transport is A; without
// the file it prints the transport's own name.
void TaveloApp::setOwnSerial(const std::string& transport, const std::string& serial) {
  std::ofstream(home_ + "/sdk/platform-tools/serialno-" + transport) << serial << "\n";
}

// The marker stands for absence: "no-app" hides the app on every device, "no-app-A" only on A. The
// script wants both missing, so installing for one serial does not undo a general removal.
void TaveloApp::setAppInstalled(bool installed, const std::string& serial) {
  std::string marker = home_ + "/sdk/platform-tools/no-app" + (serial.empty() ? "" : "-" + serial);
  if (installed) {
    std::error_code ec;
    fs::remove(marker, ec);
  } else {
    std::ofstream(marker) << "";
  }
}

std::vector<std::string> TaveloApp::adbCalls() const {
  std::vector<std::string> out;
  std::istringstream lines(readFile(home_ + "/sdk/platform-tools/calls.log"));
  std::string line;
  while (std::getline(lines, line)) out.push_back(line);
  return out;
}

// The arguments are compared as one whole line, joined by spaces. The count runs over all calls
// recorded so far, so to wait for a further call, pass the earlier number plus one.
bool TaveloApp::waitForAdbCall(const std::string& args, int count, double timeoutSeconds) const {
  return pollUntil(
      [&] {
        int n = 0;
        for (const auto& c : adbCalls()) n += c == args ? 1 : 0;
        return n >= count;
      },
      timeoutSeconds);
}

// Follows four stages in order: the monitor is created, a mode is applied, the X server lists that
// size, and capture runs. They share one deadline; left() never goes below 0, so a late stage
// still gets one test.
std::optional<XMonitor> TaveloApp::settledMonitor(const HeadlessXorg& xorg,
                                                  double timeoutSeconds) const {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  auto left = [&] {
    return std::max(
        0.0, std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count());
  };
  int created = -1;
  pollUntil(
      [&] {
        auto messages = logMessages();
        // Searched from the end, so the newest monitor counts if the program has made several.
        for (size_t i = messages.size(); i-- > 0;) {
          if (messages[i].rfind("Tavelo: monitor virtual dibuat, id ", 0) == 0) {
            created = static_cast<int>(i);
            return true;
          }
        }
        return false;
      },
      left());
  if (created < 0) return std::nullopt;
  int width = 0, height = 0, applied = -1;
  pollUntil(
      [&] {
        auto messages = logMessages();
        // The scan does not stop at a match, so the last applied mode wins. The ending is tested
        // before sscanf() writes width and height: "Tavelo: mode a 1600x720 -> 0" gives 1600 and
        // 720, while a line ending otherwise leaves them alone.
        for (size_t i = static_cast<size_t>(created); i < messages.size(); ++i) {
          const auto& m = messages[i];
          char key[32];
          if (m.size() > 4 && m.compare(m.size() - 4, 4, "-> 0") == 0 &&
              std::sscanf(m.c_str(), "Tavelo: mode %31s %dx%d", key, &width, &height) == 3) {
            applied = static_cast<int>(i);
          }
        }
        return applied >= 0;
      },
      left());
  if (applied < 0) return std::nullopt;
  std::optional<XMonitor> m;
  pollUntil(
      [&] {
        m = extraMonitor(xorg);
        return m && m->width == width && m->height == height;
      },
      left(), 50);
  // After a timeout m may still hold a monitor of another size, so the size is checked again.
  if (!m || m->width != width || m->height != height) return std::nullopt;
  // The search starts at the mode's own message, so a capture that began before it does not count.
  if (waitForLog("Tavelo: tangkapan berjalan", left(), static_cast<size_t>(applied)) < 0) {
    return std::nullopt;
  }
  return m;
}

// Keeps the last 3000 bytes of each text, so the first line shown may be cut.
std::string TaveloApp::tail() const {
  auto last = [](const std::string& text) {
    return text.size() > 3000 ? text.substr(text.size() - 3000) : text;
  };
  return "--- Tavelo.log\n" + last(readFile(logPath())) + "--- output\n" +
         last(readFile(outputPath()));
}

}  // namespace tavelo::testing
