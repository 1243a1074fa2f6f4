// Grab plus conversion of one whole 2340x1080 frame from a real X server,
// done whole (one read, then one conversion) against done in bands (each
// band converted as soon as the server has copied it, while it copies the
// next, with one request or all of them at the server) and against the
// conversion split with a helper thread, all interleaved in one run: each
// round runs every variant for a burst of frames, in an order that rotates
// with the round, so that the machine's load falls on all of them alike. The
// benchmark pins itself (and the busy desktop's painter) to two CPUs; the X
// server runs on the same two, as it does on a two-core laptop, or anywhere,
// as in the end-to-end benchmark, both placements in the same rounds. For
// reference, the same rounds also time the grab alone, the pointer's image
// alone, one bare round trip, and one more copy of a converted picture (what
// x264 makes of each input picture).
//
//   tavelo_band_bench [--cpus A,B] [--rounds N] [--frames N] [--gap-ms G]
//                     [--only I,J,...]   (the variants' rows, from 0, to run)
//
// Prints per placement and variant the frame's p50, p90 and p99 wall time
// (from asking for the pointer to the last converted row), the time the
// calling thread spent converting and waiting for the next band, how long a
// posted half took to start on the helper, the process's CPU time per frame
// over all its threads and the X server's.
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BenchScreen.h"
#include "RowWorkers.h"
#include "platform/PixelBuffer.h"
#include "platform/common/CaptureConverter.h"
#include "platform/common/CaptureRows.h"
#include "platform/linux/CaptureX11Grabber.h"

namespace tavelo::bench {
namespace {

constexpr int kWidth = 2340;
constexpr int kHeight = 1080;

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double processCpu() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// utime + stime of another process, in seconds (clock ticks: coarse, summed
// over many frames).
double processCpuOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string skip;
  for (int i = 0; i < 11; ++i) fields >> skip;  // state .. cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

cpu_set_t cpuSet(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  return set;
}

std::vector<int> allowedCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

// An even row near `fraction` of the way from top to bottom.
int evenRow(int top, int bottom, double fraction) {
  int row = top + static_cast<int>((bottom - top) * fraction);
  return std::clamp(row & ~1, top, bottom);
}

struct Rig {
  platform::linux::X11Grabber grabber;
  double converting = 0;  // seconds the calling thread spent converting, summed
  // Seconds from a band's conversion to the next band's arrival (the server
  // not done with it yet), and from posting to the helper to its start.
  double betweenBands = 0, helperDelay = 0;
  double lastBandEnd = -1;
  std::unique_ptr<platform::CaptureConverter> converter;
  std::shared_ptr<platform::PixelBufferPool> pool;
  std::unique_ptr<RowWorkers> helper;  // one helper: two CPUs in all
};

// One frame: every row of the region changed (a full change).
using Variant = std::function<void(Rig&, platform::PixelBuffer& out)>;

platform::ChangedRows everyRow() {
  platform::ChangedRows rows(kHeight);
  rows.addAll();
  return rows;
}

// Converts on the calling thread, counting the time.
void convertHere(Rig& rig, platform::PixelBuffer& out, const platform::ChangedRows& rows, int top,
                 int bottom) {
  double start = now();
  if (rig.lastBandEnd >= 0 && top > 0) rig.betweenBands += start - rig.lastBandEnd;
  rig.converter->convertBand(rig.grabber.pixels(), rig.grabber.stride(), out, rows, top, bottom);
  rig.lastBandEnd = now();
  rig.converting += rig.lastBandEnd - start;
}

void convertWhole(Rig& rig, platform::PixelBuffer& out, const platform::ChangedRows& rows) {
  convertHere(rig, out, rows, 0, kHeight);
}

// The rows [top, bottom) on the helper and the caller at once; waits for both.
void convertSplit(Rig& rig, platform::PixelBuffer& out, const platform::ChangedRows& rows, int top,
                  int bottom) {
  int mid = evenRow(top, bottom, 0.5);
  double posted = now();
  rig.helper->post([&rig, &out, &rows, top, mid, posted] {
    rig.helperDelay += now() - posted;
    rig.converter->convertBand(rig.grabber.pixels(), rig.grabber.stride(), out, rows, top, mid);
  });
  convertHere(rig, out, rows, mid, bottom);
}

Variant whole() {
  return [](Rig& rig, platform::PixelBuffer& out) {
    auto rows = everyRow();
    rig.grabber.takeCursor(rows);
    rig.grabber.read(rows, 0, {}, 0);
    convertWhole(rig, out, rows);
  };
}

Variant wholeTwoThreads() {
  return [](Rig& rig, platform::PixelBuffer& out) {
    auto rows = everyRow();
    rig.grabber.takeCursor(rows);
    rig.grabber.read(rows, 0, {}, 0);
    convertSplit(rig, out, rows, 0, kHeight);
    rig.helper->wait();
  };
}

int bandRowsFor(int bands) { return ((kHeight + bands - 1) / bands + 1) & ~1; }

// `ahead`: requests at the server at a time, 0 for all at once.
Variant banded(int bands, int ahead) {
  return [bands, ahead](Rig& rig, platform::PixelBuffer& out) {
    auto rows = everyRow();
    rig.grabber.takeCursor(rows);
    rig.grabber.read(
        rows, bandRowsFor(bands),
        [&](int top, int bottom) { convertHere(rig, out, rows, top, bottom); }, ahead);
  };
}

// Bands as above, each split between the helper and the caller; the caller
// goes on to the next band without waiting for the helper's half.
Variant bandedTwoThreads(int bands, int ahead) {
  return [bands, ahead](Rig& rig, platform::PixelBuffer& out) {
    auto rows = everyRow();
    rig.grabber.takeCursor(rows);
    rig.grabber.read(
        rows, bandRowsFor(bands),
        [&](int top, int bottom) { convertSplit(rig, out, rows, top, bottom); }, ahead);
    rig.helper->wait();
  };
}

Variant grabOnly() {
  return [](Rig& rig, platform::PixelBuffer&) {
    auto rows = everyRow();
    rig.grabber.takeCursor(rows);
    rig.grabber.read(rows, 0, {}, 0);
  };
}

// One round trip to the server and nothing else (GetInputFocus), on a
// connection of its own: what each request the capture waits for costs
// besides the server's work.
Variant roundTrip(xcb_connection_t* c) {
  return [c](Rig&, platform::PixelBuffer&) {
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  };
}

// The pointer's image alone (what takeCursor() waits for).
Variant cursorOnly() {
  return [](Rig& rig, platform::PixelBuffer&) {
    platform::ChangedRows rows(kHeight);
    rig.grabber.takeCursor(rows);
  };
}

// A converted picture copied whole into another one: what x264 does with
// every input picture (into its own padded frame) before it encodes it, and
// the cost of any further copy on the way to the encoder.
Variant copyPicture() {
  auto into = std::make_shared<platform::PixelBuffer>(kWidth, kHeight);
  return [into](Rig&, platform::PixelBuffer& out) {
    std::memcpy(into->yPlane(), out.yPlane(), static_cast<size_t>(out.yStride()) * kHeight);
    std::memcpy(into->uvPlane(), out.uvPlane(),
                static_cast<size_t>(out.uvStride()) * out.chromaHeight());
  };
}

struct Named {
  std::string name;
  Variant run;
  std::vector<double> frames;  // wall seconds
  double cpu = 0, serverCpu = 0, converting = 0, betweenBands = 0, helperDelay = 0;
  int count = 0;
};

struct Placement {
  std::string name;
  std::vector<int> serverCpus;
  std::vector<Named> variants;
};

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t i = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A comma-separated list of numbers.
std::vector<int> parseCpus(const std::string& text) {
  std::vector<int> cpus;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) cpus.push_back(std::stoi(item));
  return cpus;
}

int run(int argc, char** argv) {
  std::vector<int> all = allowedCpus();
  std::vector<int> cpus;
  int rounds = 12, frames = 40;
  double gapMs = 4;
  std::vector<int> only;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--cpus") {
      cpus = parseCpus(value());
    } else if (a == "--rounds") {
      rounds = std::stoi(value());
    } else if (a == "--frames") {
      frames = std::stoi(value());
    } else if (a == "--gap-ms") {
      gapMs = std::stod(value());
    } else if (a == "--only") {
      only = parseCpus(value());
    } else {
      std::fprintf(
          stderr,
          "usage: %s [--cpus A,B] [--rounds N] [--frames N] [--gap-ms G] [--only I,J,...]\n",
          argv[0]);
      return 2;
    }
  }
  if (cpus.empty()) cpus = {all[all.size() - 2], all.back()};
  // Pinned before the screen starts, so that its painter thread (and the
  // server, until it is placed below) start on the same CPUs.
  cpu_set_t pinned = cpuSet(cpus);
  sched_setaffinity(0, sizeof pinned, &pinned);
  std::string loadBefore = loadAverage();

  auto& screen = BenchScreen::shared();
  if (!screen.ok()) {
    std::fprintf(stderr, "%s\n", screen.error().c_str());
    return 1;
  }
  Rig rig;
  platform::CaptureDisplay region = screen.monitor();
  region.width = kWidth;
  region.height = kHeight;
  std::string error;
  if (!rig.grabber.open(screen.display(), region, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  rig.converter = std::make_unique<platform::CaptureConverter>(kWidth, kHeight, kWidth, kHeight, 1);
  rig.pool = platform::PixelBufferPool::create(kWidth, kHeight);
  rig.helper = std::make_unique<RowWorkers>(1);

  xcb_connection_t* probe = xcb_connect(screen.display().c_str(), nullptr);
  auto variants = [probe, &only] {
    std::vector<Named> every{
        {"whole", whole(), {}},
        {"whole, 2 threads", wholeTwoThreads(), {}},
        {"4 bands, one ahead", banded(4, 1), {}},
        {"4 bands, all asked at once", banded(4, 0), {}},
        {"8 bands, one ahead", banded(8, 1), {}},
        {"8 bands, all asked at once", banded(8, 0), {}},
        {"16 bands, all asked at once", banded(16, 0), {}},
        {"4 bands, all asked at once, 2 threads", bandedTwoThreads(4, 0), {}},
        {"8 bands, all asked at once, 2 threads", bandedTwoThreads(8, 0), {}},
        {"grab only, whole (no conversion)", grabOnly(), {}},
        {"the pointer's image only", cursorOnly(), {}},
        {"one round trip only", roundTrip(probe), {}},
        {"a converted picture copied once more", copyPicture(), {}},
    };
    if (only.empty()) return every;
    std::vector<Named> chosen;
    for (int i : only) {
      if (i >= 0 && static_cast<size_t>(i) < every.size()) chosen.push_back(every[i]);
    }
    return chosen;
  };
  std::vector<Placement> placements = {{"X server on the same 2 CPUs", cpus, variants()},
                                       {"X server on any CPU", all, variants()}};
  // Three pictures in turn, as a pool hands them out: each frame writes a
  // picture that is not in the cache from the frame before.
  std::vector<platform::PixelBufferPtr> pictures;
  for (int i = 0; i < 3; ++i) pictures.push_back(rig.pool->acquire());
  size_t turn = 0;
  auto gap = std::chrono::duration<double, std::milli>(gapMs);
  for (int round = 0; round < rounds; ++round) {
    for (size_t p = 0; p < placements.size(); ++p) {
      Placement& placement = placements[(p + round) % placements.size()];
      cpu_set_t serverSet = cpuSet(placement.serverCpus);
      sched_setaffinity(screen.serverPid(), sizeof serverSet, &serverSet);
      size_t n = placement.variants.size();
      for (size_t v = 0; v < n; ++v) {
        Named& variant = placement.variants[(v + static_cast<size_t>(round)) % n];
        for (int warm = 0; warm < 2; ++warm) variant.run(rig, *pictures[turn++ % 3]);
        double cpu = processCpu(), server = processCpuOf(screen.serverPid());
        rig.converting = rig.betweenBands = rig.helperDelay = 0;
        for (int f = 0; f < frames; ++f) {
          std::this_thread::sleep_for(gap);
          double start = now();
          rig.lastBandEnd = -1;
          variant.run(rig, *pictures[turn++ % 3]);
          variant.frames.push_back(now() - start);
        }
        variant.cpu += processCpu() - cpu;
        variant.serverCpu += processCpuOf(screen.serverPid()) - server;
        variant.converting += rig.converting;
        variant.betweenBands += rig.betweenBands;
        variant.helperDelay += rig.helperDelay;
        variant.count += frames;
      }
    }
    std::fprintf(stderr, "round %d of %d, load %s\n", round + 1, rounds, loadAverage().c_str());
  }

  std::printf(
      "CPUs %d,%d; %d rounds of %d frames per variant and placement, %.1f ms apart; "
      "load average %s before, %s after\n\n",
      cpus[0], cpus[1], rounds, frames, gapMs, loadBefore.c_str(), loadAverage().c_str());
  std::printf(
      "| X server | grab + convert, 2340x1080 | p50 ms | p90 ms | p99 ms | p50 against "
      "whole | converting here, mean ms | waiting between bands, mean ms | helper's start "
      "delay, mean ms | CPU ms/frame | X server CPU ms/frame |\n"
      "|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const auto& placement : placements) {
    double base = percentile(placement.variants[0].frames, 0.5);
    for (const auto& v : placement.variants) {
      double p50 = percentile(v.frames, 0.5);
      std::printf("| %s | %s | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f |\n",
                  placement.name.c_str(), v.name.c_str(), p50 * 1e3,
                  percentile(v.frames, 0.9) * 1e3, percentile(v.frames, 0.99) * 1e3, p50 / base,
                  v.converting * 1e3 / v.count, v.betweenBands * 1e3 / v.count,
                  v.helperDelay * 1e3 / v.count, v.cpu * 1e3 / v.count,
                  v.serverCpu * 1e3 / v.count);
    }
  }
  return 0;
}

}  // namespace
}  // namespace tavelo::bench

int main(int argc, char** argv) { return tavelo::bench::run(argc, argv); }
