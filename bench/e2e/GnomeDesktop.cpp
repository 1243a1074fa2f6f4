/*
 * Inspects a running headless GNOME session and opens a screen cast in it. The reports take the
 * session's process ids and look each one up, here through /proc. open() points this process's
 * session bus address at Mutter's bus just while it connects, then builds the cast on that
 * connection, and the object holds both until it is destroyed.
 */
#include "GnomeDesktop.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

#include "e2e/harness/ChildProcess.h"
#include "platform/gnome/MutterBus.h"
#include "platform/gnome/MutterSession.h"

namespace tavelo::bench {
namespace {

std::string firstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

std::string gnomeSessionCpus(const testing::HeadlessMutter& mutter) {
  std::string out;
  for (pid_t pid : mutter.processes()) {
    std::string proc = "/proc/" + std::to_string(pid);
    std::set<std::string> lists;
    std::error_code ec;
    // With the error code, a process that has already gone gives an empty loop here rather than an
    // exception.
    for (const auto& task : std::filesystem::directory_iterator(proc + "/task", ec)) {
      std::ifstream in(task.path() / "status");
      std::string line;
      while (std::getline(in, line)) {
        if (line.rfind("Cpus_allowed_list:", 0) == 0) {
          lists.insert(line.substr(line.find_first_not_of(" \t", line.find(':') + 1)));
        }
      }
    }
    std::string cpus;
    for (const auto& l : lists) cpus += (cpus.empty() ? "" : " and ") + l;
    out += (out.empty() ? "" : ", ") + firstLine(proc + "/comm") + " " + cpus;
  }
  return out;
}

double mutterCpuSeconds(const testing::HeadlessMutter& mutter) {
  return mutter.mutterPid() > 0 ? testing::processCpuSeconds(mutter.mutterPid()) : -1;
}

std::unique_ptr<MutterScreenCast> MutterScreenCast::open(const testing::HeadlessMutter& mutter,
                                                         std::string& error) {
  // The backend's bus is the session bus of this process's environment: the
  // benchmark's own session for as long as it takes to connect (the X11
  // runs must not see it afterwards).
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because setenv may invalidate the pointer getenv returned.
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("DBUS_SESSION_BUS_ADDRESS", mutter.busAddress().c_str(), 1);
  auto bus = platform::gnome::MutterBus::connectSession();
  // Put back before the connection is checked, so the failure path restores it too; a variable
  // that was not set is removed again, not left empty.
  if (saved) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved->c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  if (!bus) {
    error = "no connection to the GNOME session's bus";
    return nullptr;
  }
  std::unique_ptr<MutterScreenCast> cast(new MutterScreenCast);
  cast->bus_ = bus;
  cast->session_ = platform::gnome::MutterSession::open(
      bus, [] {}, error);
  // The half-built cast is destroyed here with no session, which is why the destructor tests for
  // one.
  if (!cast->session_) return nullptr;
  return cast;
}

MutterScreenCast::~MutterScreenCast() {
  if (session_) session_->close();
  session_.reset();
}

uint32_t MutterScreenCast::node() const { return session_->node(); }

}  // namespace tavelo::bench
