/*
 * Puts one Tavelo process through two loads in turn: short connections that each last until a
 * picture is decoded, then a single stream over an animated canvas while the process's memory is
 * sampled. Tavelo is stopped before its output is searched, because LeakSanitizer reports as a
 * process exits. A setup or connection failure returns early, with the reason in the result's
 * error.
 */
#include "Soak.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

#include "Probe.h"
#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/Monitors.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessXorg.h"

namespace tavelo::bench {

SoakResult runSoak(const testing::HeadlessXorg& x, int cycles, double minutes) {
  SoakResult r;
  testing::TaveloApp app({x.display(), {}, {}, "luas", {}});
  // The port must be free before Tavelo starts, or waitListening below could be answered by the
  // other program.
  if (!testing::pollUntil([] { return !testing::portListening(27183); }, 180, 200)) {
    r.error = "another program keeps 127.0.0.1:27183";
    return r;
  }
  r.error = app.start();
  if (!r.error.empty()) return r;
  if (!app.waitListening(true, 30)) {
    r.error = "tavelo did not listen";
    return r;
  }
  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  // The client lives inside the loop body, so it is destroyed before the next cycle connects. On a
  // failure r.cycles is the number of cycles that succeeded.
  for (; r.cycles < cycles; ++r.cycles) {
    phone::PhoneClient c(o);
    if (!c.connect().empty() ||
        !c.waitFor([](const phone::PhoneStatus& s) { return s.decoded > 0; }, 20)) {
      r.error = "cycle " + std::to_string(r.cycles) + " got no picture";
      return r;
    }
  }
  phone::PhoneClient c(o);
  if (!c.connect().empty() ||
      !c.waitFor([](const phone::PhoneStatus& s) { return s.decoded > 0; }, 20)) {
    r.error = "the stream did not start";
    return r;
  }
  auto m = app.settledMonitor(x, 20);
  if (!m) {
    r.error = "no monitor";
    return r;
  }
  XCanvas canvas(x.display(), m->x, m->y, m->width, m->height, 0);
  r.rssStartMb = testing::processRssMb(app.pid());
  r.rssMaxMb = r.rssStartMb;
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(minutes * 60);
  while (std::chrono::steady_clock::now() < end && app.running()) {
    animate(canvas, m->width, m->height, 10);
    double rss = testing::processRssMb(app.pid());
    r.rssMaxMb = std::max(r.rssMaxMb, rss);
    // Overwritten on each pass, so the last sample stands; with minutes at 0 it stays 0.
    r.rssEndMb = rss;
    std::fprintf(stderr, "bench: soak RSS %.0f MB, %d pictures\n", rss, c.status().decoded);
  }
  r.minutes = minutes;
  c.close();
  r.exitCode = app.quit(30);
  std::ifstream in(app.outputPath());
  std::stringstream s;
  s << in.rdbuf();
  r.leakReport = s.str().find("LeakSanitizer") != std::string::npos;
  return r;
}

}  // namespace tavelo::bench
