// Owning a GNOME session, on a session bus of the test's own (dbus-daemon).
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include "platform/gnome/SessionOwner.h"
#include "support/SkipOutsideCI.h"

namespace tavelo {
namespace {

using platform::gnome::SessionOwner;
using Outcome = SessionOwner::Outcome;
namespace fs = std::filesystem;

// A private session bus, stopped with the test (or with the test's death).
class PrivateBus {
 public:
  // Gives up at the first failing step and leaves up_ false instead of throwing. mkdtemp writes
  // the final name into pattern itself, so dir_ stays empty, with nothing to delete later, unless
  // the folder was really made.
  PrivateBus() {
    std::string pattern = (fs::temp_directory_path() / "tavelo-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    address_ = "unix:path=" + dir_ + "/bus";
    pid_ = ::fork();
    // The child must not return into the test: exec replaces it, or _exit ends it without running
    // the exit handlers copied from the parent. With --nofork the daemon keeps this pid, the one
    // the destructor kills.
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      std::string address = "--address=" + address_;
      ::execl("/usr/bin/dbus-daemon", "dbus-daemon", "--config-file=/usr/share/dbus-1/session.conf",
              "--nofork", "--nosyslog", address.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    // The socket file's appearance is taken as the sign that the daemon listens.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::error_code ec;
    while (!fs::exists(dir_ + "/bus", ec) && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    up_ = fs::exists(dir_ + "/bus", ec);
  }
  ~PrivateBus() {
    // The guard matters: kill with -1 would signal every process this user may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    // A killed daemon cannot remove its socket, so the folder goes whole; the error_code keeps the
    // destructor from throwing.
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool up() const { return up_; }
  const std::string& address() const { return address_; }

 private:
  std::string dir_, address_;
  pid_t pid_ = -1;
  bool up_ = false;
};

TEST(GnomeSessionOwner, OneOwnerAtATimeAndTheSessionIsFreeOnceItsConnectionEnds) {
  if (::access("/usr/bin/dbus-daemon", X_OK) != 0) TAVELO_SKIP_OUTSIDE_CI() << "no dbus-daemon";
  PrivateBus bus;
  ASSERT_TRUE(bus.up()) << "the private bus did not start";
  auto first = std::make_unique<SessionOwner>(bus.address());
  ASSERT_EQ(first->outcome(), Outcome::owned);

  // Both owners live in this process, so the holder's pid and uid are the test's own.
  SessionOwner second(bus.address());
  EXPECT_EQ(second.outcome(), Outcome::heldByAnother);
  EXPECT_EQ(second.ownerPid(), ::getpid());
  EXPECT_EQ(second.ownerUid(), ::getuid());
  EXPECT_NE(second.refusalLine().find(", proses " + std::to_string(::getpid()) +
                                      ") sudah berjalan di sesi GNOME ini; Tavelo ini tidak "
                                      "dijalankan."),
            std::string::npos)
      << second.refusalLine();

  // The refused second owner is still alive here, and must not block the new claim.
  first.reset();
  EXPECT_EQ(SessionOwner(bus.address()).outcome(), Outcome::owned);
}

TEST(GnomeSessionOwner, NoBusNamedNoClaimAndNoBusStarted) {
  // Copied, because changing the environment may invalidate the pointer getenv returned; the
  // pointer then only tells whether the variable was set.
  const char* saved = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  std::string keep = saved ? saved : "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string keepRuntime = runtime ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-tavelo", 1);
  EXPECT_EQ(SessionOwner().outcome(), Outcome::unreachable);
  // No else is needed: the address is already unset, while XDG_RUNTIME_DIR was given a value
  // above.
  if (saved) ::setenv("DBUS_SESSION_BUS_ADDRESS", keep.c_str(), 1);
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", keepRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

}  // namespace
}  // namespace tavelo
