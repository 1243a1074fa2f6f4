// tavelo_e2e_bench: Tavelo's whole pipeline (capture, pump, encode, send,
// stand-in decode) against the plain FFmpeg (raw and NUT) and GStreamer (RTP)
// pipelines, in one run, on the same headless X screen, region and content;
// with --backend gnome (or both) also Tavelo and GStreamer (pipewiresrc on a
// screen cast of a virtual monitor, as Tavelo's) on a headless GNOME session
// whose Mutter shares the pipeline's cores, where an Xwayland client paints
// the same changes on the streamed monitor and Mutter composites them; with
// --backend sway (or all: X11, GNOME and sway) also Tavelo and wf-recorder,
// the plain pipeline there, on the same output of a headless sway, where a
// Wayland window of the benchmark's own paints the changes. Prints a table
// and, as its last line, the figures in key=value form.
//
//   tavelo_e2e_bench [--changes N] [--cores 2|all|both]
//                    [--backend x11|gnome|both|sway|all]
//                    [--baseline-only] [--no-page]
//                    [--variant NAME=BINARY]... [--order K] [--no-peers]
//                    [--soak-minutes M]
//                    [--rate]
//
// The pipelines run one after another in an order rotated by K (by default
// the minute of the run), so that none is always the first or the last on a
// machine whose load drifts. --variant adds another build of tavelo to the
// same run, for comparing a change against the code before it.
//
// Beside the stand-in's row on X11, a row for the phone page in headless
// Chromium on the same tavelo run ("Tavelo, page"), unless --no-page.
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "FfmpegPipeline.h"
#include "GnomeDesktop.h"
#include "GstreamerPipeline.h"
#include "PagePipeline.h"
#include "Probe.h"
#include "RateTest.h"
#include "Soak.h"
#include "Stages.h"
#include "SwayDesktop.h"
#include "WaylandCanvas.h"
#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/Monitors.h"
#include "e2e/harness/MutterMonitors.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/FrameStats.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessMutter.h"
#include "support/HeadlessSway.h"
#include "support/HeadlessXorg.h"
#include "support/XTestWindow.h"

using namespace tavelo;
using tavelo::testing::HeadlessXorg;
using tavelo::testing::XMonitor;

namespace {

struct Figures {
  std::string pipeline;
  std::string cores;
  std::string backend = "X11";
  std::string error;
  XMonitor region;
  std::vector<bench::ChangeSample> samples;  // full-monitor change
  int missed = 0;
  std::vector<bench::ChangeSample> smallSamples;  // an ordinary desktop change
  int smallMissed = 0;
  double fps = NAN;
  double idleCpuPct = NAN;
  double elsewhereCpuPct = NAN;  // while small drawings go on outside the monitor
  int elsewhereDrawings = 0;
  double rssMb = NAN;
  double peakRssMb = NAN;
  double rssAfterWarmMb = NAN;
  std::optional<bench::StageSplit> stages;       // Tavelo's full-monitor change, by stage
  std::optional<bench::StageSplit> smallStages;  // and its small change
  // On GNOME, Mutter's CPU time (all its threads) per full-monitor change
  // measured, and per picture decoded of the moving picture, in ms, and its
  // share of a core while the picture moves.
  double mutterMsPerChange = NAN;
  double mutterMsPerFrame = NAN;
  double mutterPct = NAN;
};

const uint32_t kScribble[] = {0xe0e0e0, 0x4080c0};

void say(const std::string& line) {
  std::fprintf(stderr, "bench: %s\n", line.c_str());
  std::fflush(stderr);
}

double pct(const std::vector<bench::ChangeSample>& s, double p,
           double bench::ChangeSample::*field) {
  std::vector<double> v;
  for (const auto& x : s) {
    if (x.*field >= 0) v.push_back(x.*field);
  }
  return v.empty() ? NAN : phone::percentile(v, p);
}

std::vector<int> firstCpus(int n) {
  std::vector<int> cpus;
  cpu_set_t set;
  sched_getaffinity(0, sizeof set, &set);
  for (int c = 0; c < CPU_SETSIZE && static_cast<int>(cpus.size()) < n; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

void pinSelf(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus.empty()) {
    for (int c = 0; c < static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN)); ++c) CPU_SET(c, &set);
  } else {
    for (int c : cpus) CPU_SET(c, &set);
  }
  sched_setaffinity(0, sizeof set, &set);
}

// A monitor like Tavelo's, made by hand for the FFmpeg pipeline to grab.
bool makeMonitor(const HeadlessXorg& x, int w, int h) {
  std::string name = "bench" + std::to_string(w) + "x" + std::to_string(h);
  double clock = (w + 160.0) * (h + 30.0) * 60.0 / 1e6;
  char mhz[32];
  std::snprintf(mhz, sizeof mhz, "%.2f", clock);
  x.run({"xrandr", "--newmode", name, mhz, std::to_string(w), std::to_string(w + 48),
         std::to_string(w + 80), std::to_string(w + 160), std::to_string(h), std::to_string(h + 3),
         std::to_string(h + 10), std::to_string(h + 30)});
  x.run({"xrandr", "--addmode", "DUMMY1", name});
  return x.run({"xrandr", "--output", "DUMMY1", "--mode", name, "--right-of", "DUMMY0"}) == 0;
}

void removeMonitor(const HeadlessXorg& x, int w, int h) {
  std::string name = "bench" + std::to_string(w) + "x" + std::to_string(h);
  x.run({"xrandr", "--output", "DUMMY1", "--off"});
  x.run({"xrandr", "--delmode", "DUMMY1", name});
  x.run({"xrandr", "--rmmode", name});
}

// Where Tavelo runs: a headless Xorg, or a headless GNOME session (then
// `mutter` is set and X clients paint through its Xwayland), or a headless
// sway (then `sway` is set and the painting client is a Wayland window).
struct Desktop {
  const HeadlessXorg* xorg = nullptr;
  tavelo::testing::HeadlessMutter* mutter = nullptr;
  const tavelo::testing::HeadlessSway* sway = nullptr;
  std::string paintDisplay() const { return mutter ? mutter->x11Display() : xorg->display(); }
  std::string name() const { return sway ? "sway" : mutter ? "GNOME" : "X11"; }
};

// A window filled with `rgb` covering `r` (on sway: covering the output
// `r.name`, where sway puts a window alone), or why there is none.
std::unique_ptr<bench::Canvas> openCanvas(const Desktop& d, const XMonitor& r, uint32_t rgb,
                                          std::string& error) {
  if (d.sway) {
    if (!bench::swayFocus(*d.sway, r.name)) {
      error = "sway cannot focus " + r.name;
      return nullptr;
    }
    auto canvas = std::make_unique<bench::WaylandCanvas>(bench::swaySocketPath(*d.sway), rgb);
    if (!canvas->ok()) {
      error = "the painting window: " + canvas->error();
      return nullptr;
    }
    if (canvas->width() != r.width || canvas->height() != r.height) {
      error = "the painting window is " + std::to_string(canvas->width()) + "x" +
              std::to_string(canvas->height()) + ", not the output's " + std::to_string(r.width) +
              "x" + std::to_string(r.height);
      return nullptr;
    }
    return canvas;
  }
  auto canvas =
      std::make_unique<bench::XCanvas>(d.paintDisplay(), r.x, r.y, r.width, r.height, rgb);
  if (!canvas->ok()) {
    error = canvas->error();
    return nullptr;
  }
  return canvas;
}

void measureOn(bench::ColourProbe& probe, const Desktop& d, const XMonitor& r, int changes,
               Figures& f, const std::function<uint64_t()>& pictures) {
  auto canvas = openCanvas(d, r, 0x000000, f.error);
  if (!canvas) return;
  bench::Canvas& window = *canvas;
  int warmMissed = 0;
  probe.measure(window, r.width, r.height, 10, 2.0, &warmMissed);
  if (d.mutter) {
    // Once more now that Xwayland has drawn: its EGL start moves a thread
    // off the set (see HeadlessMutter::pinTo).
    d.mutter->pinAgain();
    say(f.pipeline + " " + f.cores + ": GNOME session on CPUs " +
        bench::gnomeSessionCpus(*d.mutter));
  }
  say(f.pipeline + " " + f.cores + ": " + std::to_string(changes) + " colour changes");
  // Mutter composites every change and hands it to the screen cast: its
  // share of the work, beside the pipeline's.
  double mutter0 = d.mutter ? bench::mutterCpuSeconds(*d.mutter) : -1;
  f.samples = probe.measure(window, r.width, r.height, changes, 1.0, &f.missed);
  double mutter1 = d.mutter ? bench::mutterCpuSeconds(*d.mutter) : -1;
  if (mutter0 >= 0 && mutter1 >= 0 && !f.samples.empty()) {
    f.mutterMsPerChange = (mutter1 - mutter0) * 1000.0 / static_cast<double>(f.samples.size());
  }
  say(f.pipeline + " " + f.cores + ": " + std::to_string(changes) + " small changes");
  f.smallSamples = probe.measure(window, r.width, r.height, changes, 1.0, &f.smallMissed,
                                 bench::ColourProbe::Scene::small);
  say(f.pipeline + " " + f.cores + ": moving picture for 5 s");
  uint64_t before = pictures();
  mutter0 = d.mutter ? bench::mutterCpuSeconds(*d.mutter) : -1;
  auto t0 = std::chrono::steady_clock::now();
  bench::animate(window, r.width, r.height, 5.0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  mutter1 = d.mutter ? bench::mutterCpuSeconds(*d.mutter) : -1;
  uint64_t frames = pictures() - before;
  f.fps = static_cast<double>(frames) / seconds;
  if (mutter0 >= 0 && mutter1 >= 0) {
    f.mutterPct = (mutter1 - mutter0) / seconds * 100.0;
    if (frames > 0) f.mutterMsPerFrame = (mutter1 - mutter0) * 1000.0 / static_cast<double>(frames);
  }
  if (d.mutter) {
    say(f.pipeline + " " + f.cores + ": after the moving picture, GNOME session on CPUs " +
        bench::gnomeSessionCpus(*d.mutter));
  }
}

// The monitor once it has the mode the log says was applied.
std::optional<XMonitor> settledOn(const Desktop& d, const tavelo::testing::TaveloApp& app,
                                  double seconds) {
  if (!d.mutter && !d.sway) return app.settledMonitor(*d.xorg, seconds);
  std::optional<XMonitor> m;
  tavelo::testing::pollUntil(
      [&] {
        int w = 0, h = 0;
        for (const auto& line : app.logMessages()) {
          char key[32];
          if (line.size() > 4 && line.compare(line.size() - 4, 4, "-> 0") == 0) {
            std::sscanf(line.c_str(), "Tavelo: mode %31s %dx%d", key, &w, &h);
          }
        }
        if (w <= 0) return false;
        if (d.sway) {
          auto out = bench::swayStreamedOutput(*d.sway);
          if (out && out->width == w && out->height == h) m = out;
          return m.has_value();
        }
        auto all = tavelo::testing::extraMonitors(*d.mutter);
        if (all.size() == 1 && all[0].width == w && all[0].height == h) {
          m = XMonitor{all[0].connector, all[0].x, all[0].y, w, h};
        }
        return m.has_value();
      },
      seconds, 50);
  return m;
}

std::string fmt(double v, const char* f = "%.1f") {
  if (std::isnan(v)) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, f, v);
  return buf;
}

// The phone page in headless Chromium on the same tavelo, once the stand-in
// has left: the same full-monitor changes and moving picture, glass to glass
// through the page.
Figures runPage(const std::string& paintDisplay, const Figures& standIn, int changes,
                tavelo::testing::TaveloApp& app) {
  Figures f;
  f.pipeline = "Tavelo, page";
  f.backend = standIn.backend;
  f.cores = standIn.cores;
  f.region = standIn.region;
  bench::PagePipeline page;
  f.error = page.start();
  if (!f.error.empty()) return f;
  if (app.waitForLog("Tavelo: HP v1 layar 2340x1080", 20) < 0) {
    f.error = "the page did not say hello within 20 s\n" + app.tail();
    return f;
  }
  if (!page.waitFirstPicture(20)) {
    f.error = "the page decoded nothing within 20 s";
    return f;
  }
  say("Tavelo, page " + f.cores + ": the page's clock is known to " +
      fmt(page.clockUncertaintyMs(), "%.2f") + " ms");
  bench::XCanvas canvas(paintDisplay, f.region.x, f.region.y, f.region.width, f.region.height,
                        0x000000);
  if (!canvas.ok()) {
    f.error = canvas.error();
    return f;
  }
  auto& window = canvas.window();
  int warmMissed = 0;
  page.measure(window, 10, 2.0, &warmMissed);
  say(f.pipeline + " " + f.cores + ": " + std::to_string(changes) + " colour changes");
  f.samples = page.measure(window, changes, 2.0, &f.missed);
  say(f.pipeline + " " + f.cores + ": moving picture for 5 s");
  uint64_t before = page.pictures();
  auto t0 = std::chrono::steady_clock::now();
  bench::animate(canvas, f.region.width, f.region.height, 5.0);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.fps = static_cast<double>(page.pictures() - before) / seconds;
  return f;
}

Figures runTavelo(const Desktop& d, const std::vector<int>& cpus, int changes,
                  const std::string& name, const std::string& binary, Figures* page = nullptr) {
  Figures f;
  f.pipeline = name;
  f.backend = d.name();
  if (!binary.empty()) setenv("TAVELO_BINARY_OVERRIDE", binary.c_str(), 1);
  f.cores = cpus.empty() ? "all" : std::to_string(cpus.size());
  // "luas" makes the monitor's mode the stream size (2340x1080 for this
  // phone), so nothing is scaled and both pipelines grab the same pixels.
  bool x11 = !d.mutter && !d.sway;
  tavelo::testing::TaveloApp::Options ao{x11 ? d.xorg->display() : "", cpus, {}, "luas"};
  if (!x11) {
    ao.session = d.mutter ? d.mutter->environment() : d.sway->environment();
    // The window would land on the desktop the painting client shares.
    ao.qtPlatform = "offscreen";
  }
  // Each frame's stage times, for the split of the full-monitor change.
  std::string stageFile = "/tmp/tavelo-bench-stages-" + std::to_string(getpid()) + ".txt";
  unlink(stageFile.c_str());
  setenv("TAVELO_STAGE_TIMES", stageFile.c_str(), 1);
  tavelo::testing::TaveloApp app(ao);
  // The port is the machine's: wait for whatever else holds it to finish.
  if (!tavelo::testing::pollUntil([] { return !tavelo::testing::portListening(27183); }, 180,
                                  200)) {
    f.error = "another program keeps 127.0.0.1:27183";
    return f;
  }
  f.error = app.start();
  unsetenv("TAVELO_STAGE_TIMES");
  if (!f.error.empty()) return f;
  if (!app.waitListening(true, 20)) {
    f.error = "tavelo did not listen on 27183 within 20 s\n" + app.tail();
    return f;
  }
  bench::ColourProbe probe(true);
  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  phone::PhoneClient client(o);
  client.onPicture = [&](const phone::Picture& p, uint64_t at) { probe.onPicture(p, at); };
  f.error = client.connect();
  if (!f.error.empty()) return f;
  auto monitor = settledOn(d, app, 20);
  if (!monitor) {
    f.error = "no virtual monitor appeared within 20 s\n" + app.tail();
    return f;
  }
  f.region = *monitor;
  if (!probe.waitFirstPicture(20)) {
    f.error = "no picture decoded within 20 s\n" + app.tail();
    return f;
  }
  f.rssAfterWarmMb = tavelo::testing::processRssMb(app.pid());
  measureOn(probe, d, f.region, changes, f, [&] { return probe.pictures(); });
  f.stages = bench::splitByStage(stageFile, f.samples);
  f.smallStages = bench::splitByStage(stageFile, f.smallSamples);
  unlink(stageFile.c_str());
  if (!f.error.empty()) return f;
  say(f.pipeline + " " + f.backend + " " + f.cores + ": still screen for 10 s (CPU)");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double cpu0 = tavelo::testing::processCpuSeconds(app.pid());
  auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(10));
  double cpu1 = tavelo::testing::processCpuSeconds(app.pid());
  double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  f.idleCpuPct = (cpu1 - cpu0) / wall * 100.0;
  say(f.pipeline + " " + f.backend + " " + f.cores +
      ": small drawings outside the monitor for 5 s (CPU)");
  {
    // A clock or a busy terminal on the other monitor: small drawings as
    // fast as the server takes them, none of them on Tavelo's monitor (on
    // sway a window of its own covering the desktop's output).
    std::string why;
    auto other = openCanvas(
        d, d.sway ? XMonitor{"HEADLESS-1", 0, 0, 1920, 1080} : XMonitor{"", 100, 100, 400, 300},
        0x202020, why);
    if (!other) say("no window for the drawings elsewhere: " + why);
    double c0 = tavelo::testing::processCpuSeconds(app.pid());
    auto start = std::chrono::steady_clock::now();
    auto end = start + std::chrono::seconds(5);
    while (other && std::chrono::steady_clock::now() < end) {
      other->fillRect((f.elsewhereDrawings * 13) % 380, (f.elsewhereDrawings * 7) % 280, 20, 20,
                      kScribble[f.elsewhereDrawings % 2]);
      ++f.elsewhereDrawings;
    }
    double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    f.elsewhereCpuPct = (tavelo::testing::processCpuSeconds(app.pid()) - c0) / w * 100.0;
    f.elsewhereDrawings = static_cast<int>(f.elsewhereDrawings / w);
  }
  f.rssMb = tavelo::testing::processRssMb(app.pid());
  f.peakRssMb = tavelo::testing::processPeakRssMb(app.pid());
  client.close();
  if (page != nullptr) *page = runPage(d.paintDisplay(), f, changes, app);
  app.quit();
  return f;
}

// A plain pipeline's still CPU and memory, once its changes are measured.
void stillAndMemory(Figures& f, pid_t pid) {
  std::this_thread::sleep_for(std::chrono::seconds(1));
  double cpu0 = tavelo::testing::processCpuSeconds(pid);
  std::this_thread::sleep_for(std::chrono::seconds(5));
  f.idleCpuPct = (tavelo::testing::processCpuSeconds(pid) - cpu0) / 5.0 * 100.0;
  f.rssMb = tavelo::testing::processRssMb(pid);
  f.peakRssMb = tavelo::testing::processPeakRssMb(pid);
}

// One of the plain pipelines (FfmpegPipeline, GstreamerPipeline) on a
// monitor like Tavelo's, made by hand for it to grab.
template <typename Peer>
Figures runPeer(const HeadlessXorg& x, const std::vector<int>& cpus, int changes,
                const XMonitor& like, const std::string& name,
                const std::function<void(typename Peer::Options&)>& configure) {
  Figures f;
  f.pipeline = name;
  f.cores = cpus.empty() ? "all" : std::to_string(cpus.size());
  if (!makeMonitor(x, like.width, like.height)) {
    f.error = "cannot make a monitor for the pipeline";
    return f;
  }
  auto monitor = tavelo::testing::extraMonitor(x);
  if (!monitor) {
    f.error = "the pipeline's monitor did not appear";
    removeMonitor(x, like.width, like.height);
    return f;
  }
  f.region = *monitor;
  bench::ColourProbe probe(false);
  Peer pipeline;
  pipeline.onPicture = [&](const phone::Picture& p, uint64_t at) { probe.onPicture(p, at); };
  typename Peer::Options o;
  o.display = x.display();
  o.x = f.region.x;
  o.y = f.region.y;
  o.width = f.region.width;
  o.height = f.region.height;
  o.cpus = cpus;
  o.logFile = "/tmp/tavelo-bench-peer.log";
  configure(o);
  f.error = pipeline.start(o);
  if (f.error.empty() && !probe.waitFirstPicture(20)) {
    f.error = "the pipeline decoded nothing within 20 s (see " + o.logFile + ")";
  }
  if (f.error.empty()) {
    f.rssAfterWarmMb = tavelo::testing::processRssMb(pipeline.pid());
    measureOn(probe, Desktop{&x}, f.region, changes, f, [&] { return probe.pictures(); });
    if (f.error.empty()) stillAndMemory(f, pipeline.pid());
  }
  pipeline.stop();
  removeMonitor(x, like.width, like.height);
  return f;
}

// wf-recorder, the plain pipeline on sway, on an output like Tavelo's: the
// same output Tavelo streams (sway 1.7 keeps it, parked, between runs).
Figures runSwayPeer(const tavelo::testing::HeadlessSway& sway, const std::vector<int>& cpus,
                    int changes, const XMonitor& like) {
  Figures f;
  f.pipeline = "wf-recorder (NUT)";
  f.backend = "sway";
  f.cores = cpus.empty() ? "all" : std::to_string(cpus.size());
  auto output = bench::swayOutputLike(sway, like.width, like.height);
  if (!output) {
    f.error = "cannot make a sway output for wf-recorder";
    return f;
  }
  f.region = *output;
  bench::ColourProbe probe(false);
  bench::FfmpegPipeline pipeline;
  pipeline.onPicture = [&](const phone::Picture& p, uint64_t at) { probe.onPicture(p, at); };
  bench::FfmpegPipeline::Options o;
  o.sender = bench::wfRecorderCommand(output->name);
  o.env = sway.environment();
  o.nut = true;
  o.cpus = cpus;
  o.logFile = "/tmp/tavelo-bench-peer.log";
  f.error = pipeline.start(o);
  if (f.error.empty() && !probe.waitFirstPicture(20)) {
    f.error = "wf-recorder decoded nothing within 20 s (see " + o.logFile + ")";
  }
  if (f.error.empty()) {
    f.rssAfterWarmMb = tavelo::testing::processRssMb(pipeline.pid());
    measureOn(probe, Desktop{nullptr, nullptr, &sway}, f.region, changes, f,
              [&] { return probe.pictures(); });
    if (f.error.empty()) stillAndMemory(f, pipeline.pid());
  }
  pipeline.stop();
  bench::swayPark(sway, output->name);
  return f;
}

// GStreamer on GNOME: pipewiresrc on a screen cast of a virtual monitor like
// Tavelo's, made the way Tavelo's GNOME backend makes its own (the monitor
// comes with the consumer's size and goes with the session).
Figures runGnomePeer(tavelo::testing::HeadlessMutter& mutter, const std::vector<int>& cpus,
                     int changes, const XMonitor& like) {
  Figures f;
  f.pipeline = "GStreamer (PipeWire)";
  f.backend = "GNOME";
  f.cores = cpus.empty() ? "all" : std::to_string(cpus.size());
  auto cast = bench::MutterScreenCast::open(mutter, f.error);
  if (!cast) {
    f.error = "no screen cast from Mutter: " + f.error;
    return f;
  }
  bench::ColourProbe probe(false);
  bench::GstreamerPipeline pipeline;
  pipeline.onPicture = [&](const phone::Picture& p, uint64_t at) { probe.onPicture(p, at); };
  bench::GstreamerPipeline::Options o;
  o.pipeWireNode = cast->node();
  o.env = mutter.environment();
  o.width = like.width;
  o.height = like.height;
  o.cpus = cpus;
  o.logFile = "/tmp/tavelo-bench-peer.log";
  f.error = pipeline.start(o);
  if (f.error.empty()) {
    std::optional<XMonitor> monitor;
    tavelo::testing::pollUntil(
        [&] {
          auto all = tavelo::testing::extraMonitors(mutter);
          if (all.size() == 1 && all[0].width == like.width && all[0].height == like.height) {
            monitor = XMonitor{all[0].connector, all[0].x, all[0].y, all[0].width, all[0].height};
          }
          return monitor.has_value();
        },
        20, 50);
    if (!monitor) {
      f.error = "the screen cast's monitor did not appear within 20 s (see " + o.logFile + ")";
    } else {
      f.region = *monitor;
    }
  }
  if (f.error.empty() && !probe.waitFirstPicture(20)) {
    f.error = "the pipeline decoded nothing within 20 s (see " + o.logFile + ")";
  }
  if (f.error.empty()) {
    f.rssAfterWarmMb = tavelo::testing::processRssMb(pipeline.pid());
    measureOn(probe, Desktop{nullptr, &mutter}, f.region, changes, f,
              [&] { return probe.pictures(); });
    if (f.error.empty()) stillAndMemory(f, pipeline.pid());
  }
  pipeline.stop();
  cast.reset();
  // The next run expects the desktop's own monitor alone.
  if (!tavelo::testing::pollUntil([&] { return tavelo::testing::extraMonitors(mutter).empty(); },
                                  20, 100)) {
    say("the screen cast's monitor is still there 20 s after its session ended");
  }
  return f;
}

std::string machine() {
  std::ifstream in("/proc/cpuinfo");
  std::string line, model = "unknown CPU";
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      model = line.substr(line.find(':') + 2);
      break;
    }
  }
  return model + ", " + std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " CPUs";
}

void printTable(const std::vector<Figures>& all) {
  char date[64];
  std::time_t now = std::time(nullptr);
  std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
  std::printf("\nTavelo end-to-end benchmark, %s, %s\n\n", date, machine().c_str());
  std::printf(
      "| pipeline | backend | cores | region | g2g p50 / p90 / p99 ms | changes (missed) | small "
      "change "
      "p50 / p90 / p99 ms | capture wait p50 ms | capture to phone p50 ms | capture to decoded "
      "p50 ms | decode p50 ms | fps (moving) | still CPU %% | CPU %% with drawing elsewhere "
      "(drawings/s) | RSS MB (peak) |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& f : all) {
    if (!f.error.empty()) {
      std::printf("| %s | %s | %s | failed: %s |\n", f.pipeline.c_str(), f.backend.c_str(),
                  f.cores.c_str(), f.error.substr(0, f.error.find('\n')).c_str());
      continue;
    }
    using S = bench::ChangeSample;
    auto spread = [](const std::vector<S>& v) {
      return fmt(pct(v, 50, &S::g2gMs)) + " / " + fmt(pct(v, 90, &S::g2gMs)) + " / " +
             fmt(pct(v, 99, &S::g2gMs));
    };
    std::printf(
        "| %s | %s | %s | %dx%d | %s | %zu (%d) | %s | %s | %s | %s | %s | %s | %s | %s | %s (%s) "
        "|\n",
        f.pipeline.c_str(), f.backend.c_str(), f.cores.c_str(), f.region.width, f.region.height,
        spread(f.samples).c_str(), f.samples.size(), f.missed, spread(f.smallSamples).c_str(),
        fmt(pct(f.samples, 50, &S::captureWaitMs)).c_str(),
        fmt(pct(f.samples, 50, &S::toPhoneMs)).c_str(),
        fmt(pct(f.samples, 50, &S::afterCaptureMs)).c_str(),
        fmt(pct(f.samples, 50, &S::decodeMs), "%.2f").c_str(), fmt(f.fps).c_str(),
        fmt(f.idleCpuPct, "%.2f").c_str(),
        std::isnan(f.elsewhereCpuPct)
            ? "-"
            : (fmt(f.elsewhereCpuPct, "%.2f") + " (" + std::to_string(f.elsewhereDrawings) + ")")
                  .c_str(),
        fmt(f.rssMb, "%.0f").c_str(), fmt(f.peakRssMb, "%.0f").c_str());
  }
  std::printf("\n");
  // Where Tavelo's time goes: each stage's own p50, so the column sum is
  // near, not equal to, the p50 of the whole.
  std::printf(
      "| pipeline | backend | cores | change | p50 ms: capture wait | grab | convert | to "
      "encoder | encode | to socket | to phone | decode | sum | frames split |\n");
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  auto stageRow = [](const Figures& f, const char* change, const bench::StageSplit& s,
                     size_t samples) {
    double sum =
        s.captureWait + s.grab + s.convert + s.toEncoder + s.encode + s.send + s.toPhone + s.decode;
    std::printf("| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %d of %zu |\n",
                f.pipeline.c_str(), f.backend.c_str(), f.cores.c_str(), change,
                fmt(s.captureWait, "%.2f").c_str(), fmt(s.grab, "%.2f").c_str(),
                fmt(s.convert, "%.2f").c_str(), fmt(s.toEncoder, "%.2f").c_str(),
                fmt(s.encode, "%.2f").c_str(), fmt(s.send, "%.2f").c_str(),
                fmt(s.toPhone, "%.2f").c_str(), fmt(s.decode, "%.2f").c_str(),
                fmt(sum, "%.1f").c_str(), s.joined, samples);
  };
  for (const auto& f : all) {
    if (!f.error.empty()) continue;
    if (f.stages) stageRow(f, "full", *f.stages, f.samples.size());
    if (f.smallStages) stageRow(f, "small", *f.smallStages, f.smallSamples.size());
  }
  std::printf("\n");
  // What Mutter spent on each pipeline's frames, on the same cores.
  bool anyGnome = false;
  for (const auto& f : all) anyGnome = anyGnome || (f.error.empty() && f.backend == "GNOME");
  if (!anyGnome) return;
  std::printf(
      "| pipeline | backend | cores | Mutter CPU ms per full change | Mutter CPU ms per frame "
      "(moving) | Mutter CPU %% (moving) |\n");
  std::printf("|---|---|---|---|---|---|\n");
  for (const auto& f : all) {
    if (!f.error.empty() || f.backend != "GNOME") continue;
    std::printf("| %s | %s | %s | %s | %s | %s |\n", f.pipeline.c_str(), f.backend.c_str(),
                f.cores.c_str(), fmt(f.mutterMsPerChange, "%.2f").c_str(),
                fmt(f.mutterMsPerFrame, "%.2f").c_str(), fmt(f.mutterPct).c_str());
  }
  std::printf("\n");
}

const Figures* find(const std::vector<Figures>& all, const std::string& pipeline,
                    const std::string& cores, const std::string& backend = "X11") {
  for (const auto& f : all) {
    if (f.pipeline == pipeline && f.cores == cores && f.backend == backend && f.error.empty()) {
      return &f;
    }
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  int changes = 200;
  std::string cores = "both";
  std::string backend = "x11";
  bool baselineOnly = false;
  bool withPage = true;
  double soakMinutes = 0;
  int soakCycles = 100;
  std::vector<std::pair<std::string, std::string>> variants;  // name, binary
  int order = static_cast<int>(std::time(nullptr) / 60);
  bool rate = false;
  bool noPeers = false;  // Tavelo and its variants only: a quicker comparison
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--changes" && i + 1 < argc) {
      changes = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--cores" && i + 1 < argc) {
      cores = argv[++i];
    } else if (a == "--backend" && i + 1 < argc) {
      backend = argv[++i];
    } else if (a == "--baseline-only") {
      baselineOnly = true;
    } else if (a == "--variant" && i + 1 < argc && std::strchr(argv[i + 1], '=')) {
      std::string v = argv[++i];
      variants.push_back({"Tavelo " + v.substr(0, v.find('=')), v.substr(v.find('=') + 1)});
    } else if (a == "--no-page") {
      withPage = false;
    } else if (a == "--no-peers") {
      noPeers = true;
    } else if (a == "--rate") {
      rate = true;
    } else if (a == "--order" && i + 1 < argc) {
      order = std::atoi(argv[++i]);
    } else if (a == "--soak-minutes" && i + 1 < argc) {
      soakMinutes = std::atof(argv[++i]);
    } else if (a == "--soak-cycles" && i + 1 < argc) {
      soakCycles = std::atoi(argv[++i]);
    } else {
      std::fprintf(stderr,
                   "usage: tavelo_e2e_bench [--changes N] [--cores 2|all|both] "
                   "[--backend x11|gnome|both|sway|all] [--baseline-only] [--no-page] [--variant "
                   "NAME=BINARY]... "
                   "[--order K] [--no-peers] "
                   "[--soak-minutes M [--soak-cycles N]] [--rate]\n");
      return 1;
    }
  }
  std::string why = HeadlessXorg::skipReason();
  if (!why.empty()) {
    say(why);
    return 1;
  }
  HeadlessXorg::Options xo;
  HeadlessXorg x(xo);
  if (!x.ok()) {
    say(x.error());
    return 1;
  }
  say("headless Xorg on " + x.display());
  if (soakMinutes > 0) {
    // The long soak instead of the comparison; point TAVELO_BINARY_OVERRIDE at
    // an AddressSanitizer build to have LeakSanitizer check the exit.
    say("soak: " + std::to_string(soakCycles) + " connections, then " + fmt(soakMinutes) +
        " minutes of a moving picture");
    auto r = bench::runSoak(x, soakCycles, soakMinutes);
    if (!r.error.empty()) {
      say("soak failed: " + r.error);
      return 2;
    }
    std::printf(
        "soak_cycles=%d soak_minutes=%s rss_start_mb=%s rss_end_mb=%s rss_max_mb=%s "
        "leaks=%s exit=%d\n",
        r.cycles, fmt(r.minutes).c_str(), fmt(r.rssStartMb, "%.0f").c_str(),
        fmt(r.rssEndMb, "%.0f").c_str(), fmt(r.rssMaxMb, "%.0f").c_str(),
        r.leakReport ? "yes" : "no", r.exitCode);
    return r.leakReport || r.exitCode != 0 ? 2 : 0;
  }
  if (rate) {
    // The rate on the cable instead of the comparison.
    auto cpus = cores == "all" ? std::vector<int>{} : firstCpus(2);
    pinSelf(cpus);
    auto r = bench::runRateTest(x, cpus);
    if (!r.error.empty()) {
      say("rate test failed: " + r.error);
      return 2;
    }
    std::printf(
        "\n| phase | s | frames | mean Mbit/s | most in any 1 s, Mbit/s (x setting) | "
        "mean frame kB | biggest frame kB (x mean) |\n|---|---|---|---|---|---|---|\n");
    bool ok = true;
    for (const auto& p : r.phases) {
      double windowRatio = p.maxWindowMbps / r.settingMbps;
      double frameRatio = p.meanFrameKb > 0 ? p.maxFrameKb / p.meanFrameKb : NAN;
      if (p.frames > 0) ok = ok && windowRatio <= 1.5 && !(frameRatio > 4);
      std::printf("| %s | %.0f | %d | %s | %s (%s) | %s | %s (%s)%s |\n", p.name.c_str(), p.seconds,
                  p.frames, fmt(p.meanMbps).c_str(), fmt(p.maxWindowMbps).c_str(),
                  fmt(windowRatio, "%.2f").c_str(), fmt(p.meanFrameKb).c_str(),
                  fmt(p.maxFrameKb).c_str(), fmt(frameRatio, "%.1f").c_str(),
                  p.maxIsKeyframe ? ", a keyframe" : "");
    }
    // What the quantisers were: Tavelo's own log, by capture time.
    std::printf(
        "\n| phase | changes' quantiser p50 (max) | biggest change kB | refinements | biggest "
        "refinement kB | last frame's quantiser |\n|---|---|---|---|---|---|\n");
    for (const auto& p : r.phases) {
      auto qp = [](int q) { return q < 0 ? std::string("-") : std::to_string(q); };
      std::printf("| %s | %s (%s) | %s | %d | %s | %s |\n", p.name.c_str(),
                  qp(p.changeQpP50).c_str(), qp(p.changeQpMax).c_str(),
                  fmt(p.biggestChangeKb).c_str(), p.refinements, fmt(p.biggestRefineKb).c_str(),
                  qp(p.lastQp).c_str());
    }
    std::printf("\nrate_setting_mbps=%.0f first_keyframe_kb=%s within_bounds=%s\n", r.settingMbps,
                fmt(r.firstKeyframeKb).c_str(), ok ? "yes" : "no");
    return 0;
  }
  std::vector<std::vector<int>> settings;
  if (cores == "2" || cores == "both") settings.push_back(firstCpus(2));
  if (cores == "all" || cores == "both") settings.push_back({});
  bool haveTavelo = !baselineOnly && !tavelo::testing::taveloBinary().empty() &&
                    access(tavelo::testing::taveloBinary().c_str(), X_OK) == 0;
  // What runs: Tavelo (this build, then any variants) and the two framings
  // of the FFmpeg pipeline.
  struct Pipeline {
    enum class Kind { tavelo, ffmpegRaw, ffmpegNut, gstreamer } kind;
    std::string name, binary;
  };
  std::vector<Pipeline> pipelines;
  if (haveTavelo) {
    pipelines.push_back({Pipeline::Kind::tavelo, "Tavelo", tavelo::testing::taveloBinary()});
    for (const auto& [name, binary] : variants) {
      pipelines.push_back({Pipeline::Kind::tavelo, name, binary});
    }
  }
  if (!noPeers) {
    pipelines.push_back({Pipeline::Kind::ffmpegRaw, "", ""});
    pipelines.push_back({Pipeline::Kind::ffmpegNut, "", ""});
    std::string gst = bench::GstreamerPipeline::missing();
    if (gst.empty()) {
      pipelines.push_back({Pipeline::Kind::gstreamer, "", ""});
    } else {
      say("no GStreamer pipeline: " + gst + " is missing");
    }
  }
  std::rotate(pipelines.begin(),
              pipelines.begin() + static_cast<long>(order % static_cast<int>(pipelines.size())),
              pipelines.end());
  if (backend != "x11" && backend != "gnome" && backend != "both" && backend != "sway" &&
      backend != "all") {
    say("--backend: x11, gnome, both (x11 and gnome), sway or all");
    return 1;
  }
  const bool onX11 = backend == "x11" || backend == "both" || backend == "all";
  const bool onGnome = backend == "gnome" || backend == "both" || backend == "all";
  const bool onSway = backend == "sway" || backend == "all";
  std::unique_ptr<tavelo::testing::HeadlessSway> sway;
  if (onSway) {
    std::string missing = tavelo::testing::HeadlessSway::skipReason();
    if (!missing.empty()) {
      say(missing);
      return 1;
    }
    sway = std::make_unique<tavelo::testing::HeadlessSway>();
    if (!sway->ok()) {
      say("no headless sway: " + sway->error());
      return 1;
    }
    say("headless sway, Wayland on " + bench::swaySocketPath(*sway));
  }
  std::unique_ptr<tavelo::testing::HeadlessMutter> gnome;
  if (onGnome) {
    tavelo::testing::HeadlessMutter::Options mo;
    mo.xwayland = true;
    // Mutter composites for the pipeline: on its cores from its start, as on
    // a machine with only those (a later setting moves it, below).
    if (!settings.empty()) mo.cpus = settings.front();
    gnome = std::make_unique<tavelo::testing::HeadlessMutter>(mo);
    if (!gnome->ok()) {
      say("no headless GNOME session: " + gnome->error());
      return 1;
    }
    say("headless Mutter, Xwayland on " + gnome->x11Display());
    // The painting client is an X client of Xwayland, which wants Mutter's
    // cookie.
    setenv("XAUTHORITY", gnome->x11Authority().c_str(), 1);
  }
  std::vector<Figures> all;
  for (const auto& cpus : settings) {
    // The receiving side (this process) shares the cores it measures.
    pinSelf(cpus);
    const XMonitor region{"", 1920, 0, 2340, 1080};
    if (gnome) {
      gnome->pinTo(cpus);
      std::vector<bool> runs;  // Tavelo or the plain pipeline, in the run's order
      if (haveTavelo) runs.push_back(true);
      if (!noPeers) {
        std::string gst = bench::GstreamerPipeline::missing(true);
        if (gst.empty()) {
          runs.push_back(false);
        } else {
          say("no GStreamer pipeline on GNOME: " + gst + " is missing");
        }
      }
      if (order % 2 == 1) std::reverse(runs.begin(), runs.end());
      for (bool ours : runs) {
        all.push_back(ours ? runTavelo(Desktop{nullptr, gnome.get()}, cpus, changes, "Tavelo",
                                       tavelo::testing::taveloBinary())
                           : runGnomePeer(*gnome, cpus, changes, region));
        if (!all.back().error.empty()) {
          say(all.back().pipeline + " on GNOME failed: " + all.back().error);
        }
      }
    }
    if (sway) {
      // sway composites for the pipeline: it shares the pipeline's cores.
      bench::pinProcess(sway->pid(), cpus);
      std::vector<bool> runs;  // Tavelo or the plain pipeline, in the run's order
      if (haveTavelo) runs.push_back(true);
      if (!noPeers) runs.push_back(false);
      if (order % 2 == 1) std::reverse(runs.begin(), runs.end());
      for (bool ours : runs) {
        all.push_back(ours ? runTavelo(Desktop{nullptr, nullptr, sway.get()}, cpus, changes,
                                       "Tavelo", tavelo::testing::taveloBinary())
                           : runSwayPeer(*sway, cpus, changes, region));
        if (!all.back().error.empty()) {
          say(all.back().pipeline + " on sway failed: " + all.back().error);
        }
      }
    }
    if (!onX11) continue;
    for (const auto& p : pipelines) {
      if (p.kind == Pipeline::Kind::tavelo) {
        // The page rides on this build's run only, not on the variants'.
        bool withPageRow = withPage && p.name == "Tavelo";
        Figures page;
        all.push_back(runTavelo(Desktop{&x, nullptr}, cpus, changes, p.name, p.binary,
                                withPageRow ? &page : nullptr));
        if (!page.pipeline.empty()) {
          if (!all.back().error.empty()) say("Tavelo run failed: " + all.back().error);
          all.push_back(page);
        }
      } else if (p.kind == Pipeline::Kind::gstreamer) {
        all.push_back(runPeer<bench::GstreamerPipeline>(x, cpus, changes, region, "GStreamer (RTP)",
                                                        [](auto&) {}));
      } else {
        bool nut = p.kind == Pipeline::Kind::ffmpegNut;
        all.push_back(runPeer<bench::FfmpegPipeline>(x, cpus, changes, region,
                                                     nut ? "FFmpeg (NUT)" : "FFmpeg (raw)",
                                                     [nut](auto& o) { o.nut = nut; }));
      }
      if (!all.back().error.empty()) say(all.back().pipeline + " run failed: " + all.back().error);
    }
  }
  pinSelf({});
  printTable(all);
  std::string key = cores == "all" ? "all" : "2";
  const Figures* t = find(all, "Tavelo", key);
  const Figures* g = find(all, "Tavelo", key, "GNOME");
  using S = bench::ChangeSample;
  const Figures* gp = find(all, "GStreamer (PipeWire)", key, "GNOME");
  if (g || gp) {
    double g50 = g ? pct(g->samples, 50, &S::g2gMs) : NAN;
    double gp50 = gp ? pct(gp->samples, 50, &S::g2gMs) : NAN;
    // As on X11: a peer that fell behind gives no ratio.
    bool behind = gp && gp->missed * 10 > static_cast<int>(gp->samples.size()) + gp->missed;
    std::printf(
        "gnome_g2g_p50_ms=%s gnome_g2g_p99_ms=%s gnome_small_p50_ms=%s gnome_fps=%s "
        "gnome_idle_cpu_pct=%s gnome_mutter_ms_per_frame=%s gnome_peer_g2g_p50_ms=%s "
        "gnome_peer_fps=%s gnome_peer_mutter_ms_per_frame=%s gnome_ratio=%s\n",
        fmt(g50).c_str(), fmt(g ? pct(g->samples, 99, &S::g2gMs) : NAN).c_str(),
        fmt(g ? pct(g->smallSamples, 50, &S::g2gMs) : NAN).c_str(), fmt(g ? g->fps : NAN).c_str(),
        fmt(g ? g->idleCpuPct : NAN, "%.2f").c_str(),
        fmt(g ? g->mutterMsPerFrame : NAN, "%.2f").c_str(), fmt(gp50).c_str(),
        fmt(gp ? gp->fps : NAN).c_str(), fmt(gp ? gp->mutterMsPerFrame : NAN, "%.2f").c_str(),
        fmt(behind ? NAN : g50 / gp50, "%.3f").c_str());
  }
  const Figures* st = find(all, "Tavelo", key, "sway");
  const Figures* sp = find(all, "wf-recorder (NUT)", key, "sway");
  if (st || sp) {
    double s50 = st ? pct(st->samples, 50, &S::g2gMs) : NAN;
    double p50 = sp ? pct(sp->samples, 50, &S::g2gMs) : NAN;
    std::printf(
        "sway_g2g_p50_ms=%s sway_g2g_p99_ms=%s sway_small_p50_ms=%s sway_fps=%s "
        "sway_idle_cpu_pct=%s sway_peer_g2g_p50_ms=%s sway_peer_small_p50_ms=%s sway_ratio=%s\n",
        fmt(s50).c_str(), fmt(st ? pct(st->samples, 99, &S::g2gMs) : NAN).c_str(),
        fmt(st ? pct(st->smallSamples, 50, &S::g2gMs) : NAN).c_str(),
        fmt(st ? st->fps : NAN).c_str(), fmt(st ? st->idleCpuPct : NAN, "%.2f").c_str(),
        fmt(p50).c_str(), fmt(sp ? pct(sp->smallSamples, 50, &S::g2gMs) : NAN).c_str(),
        fmt(s50 / p50, "%.3f").c_str());
  }
  if (!onX11) return (!onGnome || g) && (!onSway || st) ? 0 : 2;
  // The ratio is against the best of the plain pipelines in this run.
  double x50 = t ? pct(t->samples, 50, &S::g2gMs) : NAN;
  double x99 = t ? pct(t->samples, 99, &S::g2gMs) : NAN;
  double small50 = t ? pct(t->smallSamples, 50, &S::g2gMs) : NAN;
  double z50 = NAN;
  for (const char* peer : {"FFmpeg (raw)", "FFmpeg (NUT)", "GStreamer (RTP)"}) {
    const Figures* b = find(all, peer, key);
    // A peer that lost more than a tenth of the changes (it fell behind by
    // more than the wait for each) has a median of its fastest few only.
    if (b && b->missed * 10 > static_cast<int>(b->samples.size()) + b->missed) continue;
    double v = b ? pct(b->samples, 50, &S::g2gMs) : NAN;
    if (!std::isnan(v) && (std::isnan(z50) || v < z50)) z50 = v;
  }
  if (withPage && haveTavelo) {
    const Figures* p = find(all, "Tavelo, page", key);
    double p50 = p ? pct(p->samples, 50, &S::g2gMs) : NAN;
    std::printf("page_g2g_p50_ms=%s page_g2g_p99_ms=%s page_minus_standin_p50_ms=%s page_fps=%s\n",
                fmt(p50).c_str(), fmt(p ? pct(p->samples, 99, &S::g2gMs) : NAN).c_str(),
                fmt(p50 - x50).c_str(), fmt(p ? p->fps : NAN).c_str());
  }
  std::printf(
      "g2g_p50_ms=%s g2g_p99_ms=%s small_p50_ms=%s best_peer_g2g_p50_ms=%s ratio=%s fps=%s "
      "idle_cpu_pct=%s rss_mb=%s\n",
      fmt(x50).c_str(), fmt(x99).c_str(), fmt(small50).c_str(), fmt(z50).c_str(),
      fmt(x50 / z50, "%.3f").c_str(), fmt(t ? t->fps : NAN).c_str(),
      fmt(t ? t->idleCpuPct : NAN, "%.2f").c_str(), fmt(t ? t->peakRssMb : NAN, "%.0f").c_str());
  return (t || baselineOnly) && (noPeers || !std::isnan(z50)) ? 0 : 2;
}
