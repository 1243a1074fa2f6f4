// The suite's short soak: many connections in a row and a stream of a moving
// picture, with Tavelo's RSS flat. It also runs in the AddressSanitizer build,
// where the tavelo it starts is instrumented too: the whole run must then end
// with no AddressSanitizer, UndefinedBehaviorSanitizer or LeakSanitizer report.
// (LeakSanitizer only speaks if the program runs its leak check before it
// ends: tavelo leaves with _exit, which skips the check made at exit.) The
// long soak is the benchmark's --soak-minutes.
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "E2EFixture.h"
#include "e2e/harness/ChildProcess.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

double secondsSince(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

TEST_F(TaveloE2E, ConnectionsAndAStreamLeaveRssFlatAndNothingLeaked) {
  startTavelo();
  const int cycles = 30;
  double rssWarm = 0;
  for (int i = 0; i < cycles; ++i) {
    SCOPED_TRACE(i);
    auto phone = connectPhone(i % 2 ? 2340 : 1080, i % 2 ? 1080 : 2340);
    ASSERT_TRUE(waitDecoded(*phone, 1, 30)) << phone->status().lastDecodeError;
    phone->close();
    if (i == 9) rssWarm = processRssMb(app().pid());
  }
  double rssAfterCycles = processRssMb(app().pid());
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), cycles);

  // Twenty seconds (or TAVELO_E2E_SOAK_SECONDS) of a picture that changes at 120 Hz.
  const double soakSeconds = e2eSeconds("TAVELO_E2E_SOAK_SECONDS", 20);
  auto phone = connectPhone(2340, 1080);
  auto monitor = settledMonitor(30);
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height, 0);
  ASSERT_TRUE(window.ok()) << window.error();
  double rssStreamStart = 0;
  auto start = std::chrono::steady_clock::now();
  for (int paint = 0; secondsSince(start) < soakSeconds; ++paint) {
    window.fillRect((paint * 37) % monitor->width, 0, 64, monitor->height,
                    paint % 2 ? 0xff8800 : 0x0088ff);
    if (paint == 240) rssStreamStart = processRssMb(app().pid());
    std::this_thread::sleep_for(std::chrono::microseconds(8333));
  }
  double rssStreamEnd = processRssMb(app().pid());
  auto s = phone->status();
  EXPECT_GT(s.decoded, 10 * soakSeconds) << "the stream stalled";
  EXPECT_EQ(s.decodeFailures, 0) << s.lastDecodeError;
  phone->close();
#ifndef TAVELO_SANITIZED
  // The bound is wide enough for noise and narrow enough for a frame buffer
  // kept per cycle. Under AddressSanitizer freed memory waits in quarantine,
  // so RSS grows by design there.
  EXPECT_LT(rssAfterCycles - rssWarm, 25.0) << "RSS grew over the connections";
  EXPECT_LT(rssStreamEnd - rssStreamStart, 25.0) << "RSS grew while streaming";
#else
  (void)rssWarm;
  (void)rssAfterCycles;
  (void)rssStreamStart;
  (void)rssStreamEnd;
#endif

  int code = app().quit(30);
  std::string out = readAll(app().outputPath());
  EXPECT_EQ(code, 0) << out.substr(out.size() > 6000 ? out.size() - 6000 : 0);
  for (const char* report : {"LeakSanitizer", "ERROR: AddressSanitizer", "runtime error:"}) {
    EXPECT_EQ(out.find(report), std::string::npos) << report << " in tavelo's output";
  }
}

}  // namespace
}  // namespace tavelo::testing
