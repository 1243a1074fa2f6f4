// The real tavelo's lifecycle: a phone that appears through adb, pausing and
// resuming through the window's button, reconnecting within and after the
// grace period, quitting, and many connections in a row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "E2EFixture.h"
#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/XDriver.h"

namespace tavelo::testing {
namespace {

using phone::PhoneStatus;

int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// The title the main window carries.
const char* const kWindowTitle = "Tavelo";
// The pause button's red (while running) and accent (while paused: the
// highlight of Qt's own palette, as no desktop theme runs on the test server).
const uint32_t kPauseRed = 0xff3b30;
const uint32_t kPauseAccent = 0x308cc6;

TEST_F(TaveloE2E, APhoneThatAppearsGetsItsReverseAndOneLaunch) {
  startTavelo({"R58N123ABC\tdevice", "emulator-5556\toffline"});
  const std::string reverse = "-s R58N123ABC reverse tcp:27183 tcp:27183";
  const std::string launch = "-s R58N123ABC shell am start -n com.orvanta.tavelo/.MainActivity";
  // Polls come every 2 s; three of them reverse three times and launch once.
  ASSERT_TRUE(app().waitForAdbCall(reverse, 3, 12)) << app().tail();
  auto calls = app().adbCalls();
  EXPECT_EQ(count(calls, launch), 1);
  EXPECT_GE(app().waitForLog("Tavelo: HP R58N123ABC terdeteksi, membuka aplikasi", 1), 0);
  for (const auto& c : calls) {
    EXPECT_EQ(c.find("emulator-5556"), std::string::npos) << "an offline phone was used: " << c;
  }

  // While the phone app is connected, neither the reverse nor the launch runs,
  // though the list is still polled.
  auto phone = connectPhone(1080, 2400);
  ASSERT_GE(app().waitForLog("Tavelo: HP tersambung", 10), 0);
  // A poll already under way may still reverse; polls run one at a time, so
  // once the next one has begun, that one is over.
  ASSERT_TRUE(app().waitForAdbCall("devices", count(app().adbCalls(), "devices") + 1, 8));
  calls = app().adbCalls();
  int devicesBefore = count(calls, "devices");
  int reversesBefore = count(calls, reverse);
  ASSERT_TRUE(app().waitForAdbCall("devices", devicesBefore + 2, 8));
  calls = app().adbCalls();
  EXPECT_EQ(count(calls, reverse), reversesBefore);
  EXPECT_EQ(count(calls, launch), 1);
}

TEST_F(TaveloE2E, AProgramHoldingThePortFirstGetsNoPhoneAndTheServerTakesItWhenFreed) {
  // The squatter: a plain listener on 127.0.0.1:27183 before Tavelo starts.
  int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  int one = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(27183);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);

  app_ = std::make_unique<TaveloApp>(
      TaveloApp::Options{xorg().display(), {}, {"R58N123ABC\tdevice"}, "", {}});
  ASSERT_EQ(app().start(), "");
  ASSERT_GE(app().waitForLog("Tavelo: server gagal ", 20), 0) << app().tail();
  // Three polls while the port is not ours: no reverse, no launch.
  ASSERT_TRUE(app().waitForAdbCall("devices", 3, 12)) << app().tail();
  for (const auto& c : app().adbCalls()) {
    EXPECT_EQ(c.find("reverse"), std::string::npos) << "the phone was sent to the squatter: " << c;
    EXPECT_EQ(c.find("am start"), std::string::npos) << c;
  }
  int failures = 0;
  for (const auto& m : app().logMessages()) failures += m.rfind("Tavelo: server gagal ", 0) == 0;
  EXPECT_EQ(failures, 1) << "the retries fail silently";

  // The port comes free: the phone stand-in gets in within 3 s.
  ::close(squatter);
  auto freed = std::chrono::steady_clock::now();
  std::unique_ptr<phone::PhoneClient> phone;
  ASSERT_TRUE(pollUntil(
      [&] {
        phone::PhoneOptions o;
        o.width = 2340;
        o.height = 1080;
        auto client = std::make_unique<phone::PhoneClient>(o);
        if (!client->connect().empty()) return false;
        phone = std::move(client);
        return true;
      },
      3.0, 100))
      << app().tail();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count();
  std::printf("the stand-in connected %.2f s after the port came free\n", seconds);
  EXPECT_TRUE(waitDecoded(*phone, 1, 15)) << app().tail();
  EXPECT_EQ(app().countLog("Tavelo: server mendengarkan lagi di port 27183"), 1);
}

// The status line of an HTTP GET / on 127.0.0.1:port ("HTTP/1.1 200 OK"),
// empty when nothing answered within a second.
std::string pageStatusLine(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return "";
  timeval limit{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string line;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n";
    if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
      char buffer[256];
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) line.assign(buffer, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  return line.substr(0, line.find("\r\n"));
}

TEST_F(TaveloE2E, APageServerPortHeldAtStartIsServedWithinThreeSecondsOnceFreed) {
  ASSERT_TRUE(pollUntil([] { return !portListening(27184); }, 60, 100))
      << "another program keeps 127.0.0.1:27184";
  int squatter = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(squatter, 0);
  int one = 1;
  ::setsockopt(squatter, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(27184);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(squatter, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(squatter, 4), 0);
  startTavelo();
  ASSERT_GE(app().waitForLog("Tavelo: server browser gagal ", 20), 0) << app().tail();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  int failures = 0;
  for (const auto& m : app().logMessages())
    failures += m.rfind("Tavelo: server browser gagal ", 0) == 0;
  EXPECT_EQ(failures, 1) << "the retries fail silently";

  ::close(squatter);
  auto freed = std::chrono::steady_clock::now();
  ASSERT_TRUE(pollUntil([] { return pageStatusLine(27184) == "HTTP/1.1 200 OK"; }, 3.0, 100))
      << app().tail();
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - freed).count();
  std::printf("the page was served %.2f s after its port came free\n", seconds);
  EXPECT_EQ(app().countLog("Tavelo: server browser mendengarkan lagi di port 27184"), 1);
}

TEST_F(TaveloE2E, PausingThroughTheWindowClosesRefusesAndRemovesResumingLetsIn) {
  startTavelo();
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  ASSERT_TRUE(waitMonitor());

  XDriver driver(xorg().display());
  ASSERT_TRUE(driver.ok());
  auto button = driver.settledColour(kWindowTitle, kPauseRed, 24, 10);
  ASSERT_TRUE(button) << "no red pause button in the window";
  size_t beforePause = app().logMessages().size();
  ASSERT_TRUE(driver.click(button->first, button->second));

  EXPECT_GE(app().waitForLog("Tavelo: dihentikan pengguna", 10), 0);
  EXPECT_TRUE(phone->waitFor([](const PhoneStatus& s) { return s.closed; }, 10))
      << "pausing left the connection open";
  EXPECT_TRUE(waitNoMonitor(10)) << "the monitor stayed while paused";
  // The next connection is refused (or, at the latest, closed unserved).
  {
    phone::PhoneOptions o;
    o.width = 2340;
    o.height = 1080;
    phone::PhoneClient next(o);
    std::string error = next.connect();
    if (error.empty()) {
      EXPECT_TRUE(next.waitFor([](const PhoneStatus& s) { return s.closed; }, 5));
      EXPECT_EQ(next.status().framePackets, 0);
    } else {
      EXPECT_NE(error.find("connection refused"), std::string::npos) << error;
    }
  }
  EXPECT_FALSE(extraMonitor(xorg()));

  // The same button, in its paused look, resumes. The paused window is a line
  // taller, so the button is looked for again rather than clicked where it was.
  button = driver.settledColour(kWindowTitle, kPauseAccent, 30, 10);
  ASSERT_TRUE(button) << "the pause button does not show its paused look";
  // What pausing logged (MutterE2E's pause expects the same lines on GNOME).
  auto messages = app().logMessages();
  std::vector<std::string> paused(messages.begin() + static_cast<long>(beforePause),
                                  messages.end());
  std::sort(paused.begin(), paused.end());
  EXPECT_EQ(paused,
            (std::vector<std::string>{"Tavelo: HP terputus", "Tavelo: dihentikan pengguna"}))
      << app().tail();
  ASSERT_TRUE(driver.click(button->first, button->second));
  EXPECT_GE(app().waitForLog("Tavelo: dimulai lagi", 10), 0);
  ASSERT_TRUE(app().waitListening(true, 10));
  auto again = connectPhone(2340, 1080);
  EXPECT_TRUE(waitDecoded(*again, 1)) << "no picture after resuming";
  EXPECT_TRUE(waitMonitor());
}

// The grace period comes from the settings file, so that this case waits out
// seconds of its own rather than the default's twenty; the default is the
// next case's.
TEST_F(TaveloE2E, AReconnectWithinTheGraceKeepsTheMonitorOneAfterItGetsANewOne) {
  constexpr int kGrace = 10;
  startTavelo({}, {{"gracePeriod", std::to_string(kGrace)}});
  const std::string created = "Tavelo: monitor virtual dibuat, id ";
  auto creations = [&] {
    int n = 0;
    for (const auto& m : app().logMessages()) n += m.rfind(created, 0) == 0;
    return n;
  };
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  auto first = settledMonitor();
  ASSERT_TRUE(first);
  ASSERT_EQ(creations(), 1);

  phone->close();
  phone.reset();
  const int firstDrop = app().waitForLog("Tavelo: HP terputus", 10);
  ASSERT_GE(firstDrop, 0);
  auto dropped = std::chrono::steady_clock::now();
  auto back = connectPhone(2340, 1080);
  // Only a reconnect within the grace says anything about it.
  ASSERT_LT(std::chrono::steady_clock::now() - dropped, std::chrono::seconds(kGrace - 2))
      << "the machine took too long to reconnect";
  ASSERT_TRUE(waitDecoded(*back, 1));
  EXPECT_EQ(creations(), 1) << "the monitor was made again within the grace period";
  EXPECT_EQ(extraMonitor(xorg()), first);

  back->close();
  back.reset();
  ASSERT_GE(app().waitForLog("Tavelo: HP terputus", 10, static_cast<size_t>(firstDrop) + 1), 0);
  auto gone = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitNoMonitor(kGrace + 30)) << "the monitor outlived the grace period";
  EXPECT_GE(std::chrono::steady_clock::now() - gone, std::chrono::seconds(kGrace - 1));
  auto later = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*later, 1));
  EXPECT_TRUE(waitMonitor());
  EXPECT_EQ(creations(), 2);
}

TEST_F(TaveloE2E, WithNoGraceStoredTheMonitorStaysTwentySecondsAfterTheDrop) {
  startTavelo();
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  ASSERT_TRUE(settledMonitor());
  phone->close();
  phone.reset();
  ASSERT_GE(app().waitForLog("Tavelo: HP terputus", 10), 0);
  // From the log line on: the teardown was scheduled no later than that.
  auto dropped = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitNoMonitor(20 + 30)) << "the monitor outlived the grace period";
  double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - dropped).count();
  std::printf("the monitor went %.1f s after the drop was logged\n", seconds);
  EXPECT_GE(seconds, 19.0);
}

TEST_F(TaveloE2E, QuittingRemovesTheMonitor) {
  startTavelo();
  auto phone = connectPhone(1080, 2400);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  ASSERT_TRUE(waitMonitor());
  EXPECT_EQ(app().quit(10), 0) << "tavelo did not quit cleanly";
  EXPECT_TRUE(waitNoMonitor(5)) << "the monitor outlived the program";
  EXPECT_TRUE(phone->waitFor([](const PhoneStatus& s) { return s.closed; }, 5));
}

}  // namespace
}  // namespace tavelo::testing
