// Connections that are not the phone's, against the real tavelo while the
// phone stand-in streams a moving picture: another account has the user's
// own adb server (Debian's adb, run as the user) connect to the phone port
// again and again with `adb connect 127.0.0.1:27183`; those connections pass
// the same-user check, yet the phone keeps its place and its frame rate.
// TAVELO_E2E_ADB_SECONDS sets how long the attack lasts (30 by default).
// The frame rate is judged against the same stream just before the attack.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include "E2EFixture.h"
#include "e2e/harness/ChildProcess.h"
#include "support/OwnedTempFolder.h"
#include "support/SkipOutsideCI.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

using Clock = std::chrono::steady_clock;

double steadyNow() {
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

double tunableSeconds(const char* name, double fallback) {
  const char* v = getenv(name);
  return v && atof(v) > 0 ? atof(v) : fallback;
}

// Decode times of the stand-in's pictures (steady-clock seconds).
class Pictures {
 public:
  void add(uint64_t nanos) {
    std::lock_guard guard(mutex_);
    times_.push_back(static_cast<double>(nanos) / 1e9);
  }
  int between(double from, double to) const {
    std::lock_guard guard(mutex_);
    int n = 0;
    for (double t : times_) n += t >= from && t < to;
    return n;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<double> times_;
};

// A folder for a program's HOME, removed at the end.
struct TempHome {
  explicit TempHome(const char* prefix) : path(makeOwnedTempFolder(prefix)) {
    if (!path.empty()) chmod(path.c_str(), 0777);
  }
  ~TempHome() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  std::string path;
};

constexpr int kBaseSeconds = 5;

TEST_F(TaveloE2E, AnotherAccountsAdbConnectNeverTakesOrSlowsThePhone) {
  if (geteuid() != 0) TAVELO_SKIP_OUTSIDE_CI() << "needs root to run adb as a second account";
  if (access("/usr/bin/adb", X_OK) != 0) {
    TAVELO_SKIP_OUTSIDE_CI() << "no /usr/bin/adb (Debian's adb)";
  }
  const double attackSeconds = tunableSeconds("TAVELO_E2E_ADB_SECONDS", 30);
  startTavelo();
  Pictures pictures;
  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  phone::PhoneClient phone(o);
  phone.onPicture = [&](const phone::Picture&, uint64_t nanos) { pictures.add(nanos); };
  ASSERT_EQ(phone.connect(), "");
  auto monitor = settledMonitor(30);
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(waitDecoded(phone, 1, 30));

  // A picture that changes at 120 Hz, so that every frame at 60 fps is new.
  std::atomic<bool> painting{true};
  std::thread painter([&] {
    XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                       0);
    for (int paint = 0; painting; ++paint) {
      window.fillRect((paint * 37) % monitor->width, 0, 64, monitor->height,
                      paint % 2 ? 0xff8800 : 0x0088ff);
      std::this_thread::sleep_for(std::chrono::microseconds(8333));
    }
  });

  // The user's adb server, and another account telling it to connect to us.
  TempHome userHome("tavelo-adb-user-"), otherHome("tavelo-adb-other-");
  ASSERT_FALSE(userHome.path.empty() || otherHome.path.empty());
  ChildProcess::Options serverOptions;
  serverOptions.env = {{"HOME", userHome.path}};
  serverOptions.outputFile = userHome.path + "/server.log";
  ChildProcess adbServer({"/usr/bin/adb", "nodaemon", "server"}, serverOptions);
  ASSERT_TRUE(adbServer.started()) << adbServer.error();
  ASSERT_TRUE(pollUntil([] { return portListening(5037); }, 20)) << "adb's server did not listen";
  // The phone's rate without the attack, just before it, on the same machine
  // under the same load: what a busy machine gives is not the attack's doing.
  const double baseStart = steadyNow();
  std::this_thread::sleep_for(std::chrono::seconds(kBaseSeconds));

  const double start = steadyNow();
  ChildProcess::Options otherOptions;
  otherOptions.env = {{"HOME", otherHome.path}};
  otherOptions.outputFile = otherHome.path + "/connect.log";
  ChildProcess connect({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                        "/usr/bin/adb", "connect", "127.0.0.1:27183"},
                       otherOptions);
  ASSERT_TRUE(connect.started()) << connect.error();
  std::this_thread::sleep_for(std::chrono::duration<double>(attackSeconds));
  const double end = steadyNow();
  const phone::PhoneStatus during = phone.status();
  adbServer.stop();
  connect.stop();
  // And just after it, so that load growing meanwhile is not taken for it.
  std::this_thread::sleep_for(std::chrono::seconds(kBaseSeconds));
  const double afterEnd = steadyNow();
  painting = false;
  painter.join();

  int notPhone = 0;
  for (const auto& m : app().logMessages()) {
    notPhone += m.find("koneksi baru ditutup") != std::string::npos ||
                m.find("(koneksi baru bukan HP)") != std::string::npos;
  }
  const double fps = pictures.between(start, end) / (end - start);
  const double before = pictures.between(baseStart, start) / (start - baseStart);
  const double after = pictures.between(end, afterEnd) / (afterEnd - end);
  std::printf(
      "adb connect: phone %.1f fps over %.0f s (%.1f before, %.1f after); %d lines about "
      "connections closed\n",
      fps, end - start, before, after, notPhone);
  EXPECT_GE(notPhone, 1) << "adb's server never reached the phone port";
  EXPECT_FALSE(during.closed) << during.closeReason;
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), 1);
  EXPECT_EQ(app().countLog("Tavelo: HP terputus"), 0);
  // 55 fps or more on a machine that gives the stream its 60 fps. On a busy
  // one every rate swings with the load; what the attack must not do is take
  // the picture away, so it is judged against the slower of the rates around
  // it with room for that swing.
  EXPECT_GE(fps, std::min(55.0, 0.75 * std::min(before, after)));
}

}  // namespace
}  // namespace tavelo::testing
