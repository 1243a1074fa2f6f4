// Per-frame costs of the video pipeline at the stream size 2340x1080, on a
// private headless Xorg showing a busy desktop: capture plus conversion from a
// 2340x1080 and from a 3120x1440 region, encoding with 1, 2 and 4 threads,
// the whole capture-convert-encode step, and a plain FFmpeg command doing the
// same work on the same screen in the same run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "BenchScreen.h"
#include "base/Clock.h"
#include "platform/common/CaptureConverter.h"
#include "platform/common/CaptureRows.h"
#include "platform/linux/CaptureX11Grabber.h"
#include "platform/linux/CompressLibav.h"
#include "video/DesktopContent.h"
#include "video/H264Encoder.h"

extern "C" {
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

extern char** environ;

namespace tavelo::bench {
namespace {

constexpr int kStreamWidth = 2340;
constexpr int kStreamHeight = 1080;

// CPU seconds used so far by all threads of this process, so converter and encoder threads count,
// while the X server's own work, done in another process, does not. Only differences of two calls
// are used.
double processCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// Waits for the encoder's output of each submitted frame.
struct Outputs {
  std::mutex mutex;
  std::condition_variable arrived;
  uint64_t count = 0;
  size_t bytes = 0;
  void add(const EncodedFrame& f) {
    std::lock_guard lock(mutex);
    ++count;
    bytes += f.data.size();
    arrived.notify_all();
  }
  // The count is cumulative and tested under the mutex, so an output that arrived before the call
  // is not missed. There is no timeout: the encoder has to give an output for every frame without
  // waiting for the next one, or this never returns.
  void waitFor(uint64_t n) {
    std::unique_lock lock(mutex);
    arrived.wait(lock, [&] { return count >= n; });
  }
};

// Returns null when setup() fails, which callers turn into a skipped benchmark. The callback keeps
// a reference to `outputs`, which must therefore outlive the encoder; callers declare it first, so
// that it is destroyed last.
std::shared_ptr<H264Encoder> softwareEncoder(int threads, Outputs& outputs) {
  platform::linux::LibavCompressorOptions options;
  options.threads = threads;
  options.tryHardware = false;
  auto encoder = H264Encoder::create(kStreamWidth, kStreamHeight, 60, 24'000'000,
                                     std::make_shared<platform::linux::LibavCompressor>(options),
                                     SteadyClock::shared());
  if (!encoder->setup()) return nullptr;
  encoder->onOutput = [&outputs](EncodedFrame f) { outputs.add(f); };
  return encoder;
}

// Every row of a w x h region: a whole-frame read.
platform::ChangedRows allRows(int h) {
  platform::ChangedRows rows(h);
  rows.addAll();
  return rows;
}

// Opens the grabber on a w x h region at the origin of the shared screen's monitor. On failure the
// state is already marked as skipped with the reason, so the caller just returns without entering
// its loop.
bool openRegion(benchmark::State& state, platform::linux::X11Grabber& grabber, int w, int h) {
  auto& screen = BenchScreen::shared();
  if (!screen.ok()) {
    state.SkipWithError(screen.error().c_str());
    return false;
  }
  platform::CaptureDisplay region = screen.monitor();
  region.width = w;
  region.height = h;
  std::string error;
  if (!grabber.open(screen.display(), region, error)) {
    state.SkipWithError(error.c_str());
    return false;
  }
  return true;
}

void BM_CaptureConvert(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  platform::linux::X11Grabber grabber;
  if (!openRegion(state, grabber, w, h)) return;
  platform::CaptureConverter converter(w, h, kStreamWidth, kStreamHeight,
                                       static_cast<int>(state.range(2)));
  auto pool = platform::PixelBufferPool::create(kStreamWidth, kStreamHeight);
  double cpu = processCpuSeconds();
  for (auto _ : state) {
    auto rows = allRows(h);
    grabber.grab(rows);
    auto buffer = pool->acquire();
    converter.convert(grabber.pixels(), grabber.stride(), *buffer);
    benchmark::DoNotOptimize(buffer->yPlane());
  }
  // CPU time per frame summed over threads, in milliseconds, so it can exceed the wall time: four
  // threads busy for 1 ms each give 4.
  state.counters["cpu_ms"] =
      benchmark::Counter((processCpuSeconds() - cpu) * 1e3 / state.iterations());
}
// Real time is needed because the X server and other threads do part of the work; by default the
// library would go by the CPU time of the benchmark's own thread.
BENCHMARK(BM_CaptureConvert)
    ->ArgNames({"w", "h", "threads"})
    ->Args({2340, 1080, 1})
    ->Args({2340, 1080, 4})
    ->Args({3120, 1440, 1})
    ->Args({3120, 1440, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The two halves of the step above: the X server's copy alone, and the
// conversion alone from memory.
void BM_Grab(benchmark::State& state) {
  platform::linux::X11Grabber grabber;
  if (!openRegion(state, grabber, static_cast<int>(state.range(0)),
                  static_cast<int>(state.range(1)))) {
    return;
  }
  const int h = static_cast<int>(state.range(1));
  for (auto _ : state) {
    auto rows = allRows(h);
    grabber.grab(rows);
  }
}
BENCHMARK(BM_Grab)
    ->ArgNames({"w", "h"})
    ->Args({2340, 1080})
    ->Args({3120, 1440})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Convert(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  platform::CaptureConverter converter(w, h, kStreamWidth, kStreamHeight,
                                       static_cast<int>(state.range(2)));
  auto pool = platform::PixelBufferPool::create(kStreamWidth, kStreamHeight);
  // One buffer serves every iteration, so the loop times the conversion without the pool.
  auto buffer = pool->acquire();
  double cpu = processCpuSeconds();
  for (auto _ : state) converter.convert(source.data(), w * 4, *buffer);
  state.counters["cpu_ms"] =
      benchmark::Counter((processCpuSeconds() - cpu) * 1e3 / state.iterations());
}
BENCHMARK(BM_Convert)
    ->ArgNames({"w", "h", "threads"})
    ->Args({2340, 1080, 1})
    ->Args({2340, 1080, 4})
    ->Args({3120, 1440, 1})
    ->Args({3120, 1440, 4})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The same-size conversion as libswscale does it (what the converter used
// before it had its own row converter), for comparison.
void BM_ConvertLibswscale(benchmark::State& state) {
  const int w = kStreamWidth, h = kStreamHeight;
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  // The context is filled through options instead of sws_getContext(), which has no parameter for
  // a thread count; they must all be set before sws_init_context() builds the scaler from them.
  SwsContext* c = sws_alloc_context();
  av_opt_set_int(c, "srcw", w, 0);
  av_opt_set_int(c, "srch", h, 0);
  av_opt_set_int(c, "src_format", AV_PIX_FMT_BGR0, 0);
  av_opt_set_int(c, "dstw", w, 0);
  av_opt_set_int(c, "dsth", h, 0);
  av_opt_set_int(c, "dst_format", AV_PIX_FMT_NV12, 0);
  av_opt_set_int(c, "sws_flags", SWS_POINT, 0);
  av_opt_set_int(c, "threads", state.range(0), 0);
  if (sws_init_context(c, nullptr, nullptr) < 0) return state.SkipWithError("libswscale");
  const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
  // Full-range input (1) and limited-range output (0), both with the BT.709 table. Brightness
  // stays 0; contrast and saturation are 16.16 fixed point, where 1 << 16 is 1.0, so neither
  // changes the picture.
  sws_setColorspaceDetails(c, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
  platform::PixelBuffer out(w, h);
  const uint8_t* src[] = {source.data()};
  int srcStride[] = {w * 4};
  uint8_t* dst[] = {out.yPlane(), out.uvPlane()};
  int dstStride[] = {out.yStride(), out.uvStride()};
  for (auto _ : state) sws_scale(c, src, srcStride, 0, h, dst, dstStride);
  sws_freeContext(c);
}
BENCHMARK(BM_ConvertLibswscale)
    ->ArgName("threads")
    ->Arg(1)
    ->Arg(4)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// An ordinary desktop change: `rows` rows changed, the rest of the frame
// taken from the previous picture.
void BM_ConvertChangedRows(benchmark::State& state) {
  const int w = kStreamWidth, h = kStreamHeight, changed = static_cast<int>(state.range(0));
  std::vector<uint8_t> source(static_cast<size_t>(w) * h * 4);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  platform::CaptureConverter converter(w, h, w, h, 1);
  auto pool = platform::PixelBufferPool::create(w, h);
  auto previous = pool->acquire();
  converter.convert(source.data(), w * 4, *previous);
  platform::ChangedRows rows(h);
  // For 24 rows the band runs from 540 to 564, for 200 from 540 to 740.
  rows.add(h / 2, h / 2 + changed);
  for (auto _ : state) {
    auto buffer = pool->acquire();
    converter.convert(source.data(), w * 4, *buffer, rows, previous.get());
    // The new picture becomes the source of the next one, as in a running stream. The old one is
    // let go only here, after convert() has been given it.
    previous = buffer;
  }
}
BENCHMARK(BM_ConvertChangedRows)
    ->ArgName("rows")
    ->Arg(24)
    ->Arg(200)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_Encode(benchmark::State& state) {
  Outputs outputs;
  auto encoder = softwareEncoder(static_cast<int>(state.range(0)), outputs);
  if (!encoder) return state.SkipWithError("no encoder");
  auto pool = platform::PixelBufferPool::create(kStreamWidth, kStreamHeight);
  std::vector<platform::PixelBufferPtr> pictures;
  // The pictures are drawn before the loop so that only encoding is timed, and kept in the vector
  // so that each has a buffer of its own. After 24 frames the loop starts over, so frame 24 is
  // picture 0 again.
  for (int i = 0; i < 24; ++i) {
    pictures.push_back(pool->acquire());
    testing::desktopFrame(*pictures.back(), i);
  }
  uint64_t n = 0;
  for (auto _ : state) {
    encoder->encode(pictures[n % pictures.size()], n, false);
    // At most one frame is in the encoder at a time, so the figure is the delay of a single frame,
    // not the throughput. n goes from 0 to 1 on the first pass, so the first wait asks for one
    // output.
    outputs.waitFor(++n);
  }
  state.counters["kB_per_frame"] = benchmark::Counter(outputs.bytes / 1e3 / n);
}
BENCHMARK(BM_Encode)->ArgName("threads")->Arg(1)->Arg(2)->Arg(4)->UseRealTime()->Unit(
    benchmark::kMillisecond);

// Tavelo's whole step per frame, one after the other: grab, convert (4
// threads), encode (4 threads), output.
void BM_TaveloCaptureEncode(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  platform::linux::X11Grabber grabber;
  if (!openRegion(state, grabber, w, h)) return;
  platform::CaptureConverter converter(w, h, kStreamWidth, kStreamHeight, 4);
  auto pool = platform::PixelBufferPool::create(kStreamWidth, kStreamHeight);
  Outputs outputs;
  auto encoder = softwareEncoder(4, outputs);
  if (!encoder) return state.SkipWithError("no encoder");
  uint64_t n = 0;
  double cpu = processCpuSeconds();
  for (auto _ : state) {
    auto rows = allRows(h);
    grabber.grab(rows);
    auto buffer = pool->acquire();
    converter.convert(grabber.pixels(), grabber.stride(), *buffer);
    encoder->encode(buffer, n, false);
    // Waiting here before the next grab keeps the stages of two frames from overlapping, so a
    // frame's time is the sum of grab, conversion and encoding.
    outputs.waitFor(++n);
  }
  state.counters["cpu_ms"] = benchmark::Counter((processCpuSeconds() - cpu) * 1e3 / n);
}
BENCHMARK(BM_TaveloCaptureEncode)
    ->ArgNames({"w", "h"})
    ->Args({2340, 1080})
    ->Args({3120, 1440})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Seconds taken by one ffmpeg child. ok stays false when it could not be started, was killed by a
// signal or exited with a non-zero status.
struct Run {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

// ffmpeg -f x11grab ... -c:v libx264 -preset ultrafast -tune zerolatency, as
// fast as it can go (a frame rate above what it reaches), output discarded.
Run ffmpeg(const platform::CaptureDisplay& region, int frames) {
  auto& screen = BenchScreen::shared();
  // ffmpeg applies options to the file named after them, so the grab's format, rate and size stand
  // before -i and the codec's settings before the output. Display :5 with an origin of 10,20 gives
  // the input ":5.0+10,20".
  std::vector<std::string> argv = {
      "ffmpeg",
      "-hide_banner",
      "-loglevel",
      "error",
      "-nostdin",
      "-f",
      "x11grab",
      "-framerate",
      "1000",
      "-video_size",
      std::to_string(region.width) + "x" + std::to_string(region.height),
      "-i",
      screen.display() + ".0+" + std::to_string(region.x) + "," + std::to_string(region.y)};
  if (region.width != kStreamWidth || region.height != kStreamHeight) {
    argv.insert(argv.end(), {"-vf", "scale=" + std::to_string(kStreamWidth) + ":" +
                                        std::to_string(kStreamHeight)});
  }
  argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                           "-b:v", "24M", "-frames:v", std::to_string(frames), "-f", "null", "-"});
  // The argument list has to end in a null pointer. The other entries point into the strings of
  // argv, which must not change before the spawn.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout is discarded; stderr is inherited, so ffmpeg's error messages still show up with
  // this program's own.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  Run run;
  if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, args.data(), environ) == 0) {
    int status = 0;
    rusage usage{};
    // wait4() rather than waitpid(), since it also fills in the CPU usage of this very child;
    // getrusage() for children would add up all earlier runs.
    wait4(pid, &status, 0, &usage);
    run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec * 1e-6 + usage.ru_stime.tv_sec +
              usage.ru_stime.tv_usec * 1e-6;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }
  posix_spawn_file_actions_destroy(&actions);
  return run;
}

// Per frame from the difference of a short and a long run, so that start-up
// and shutdown cancel out.
void BM_FfmpegX11grabX264(benchmark::State& state) {
  auto& screen = BenchScreen::shared();
  if (!screen.ok()) return state.SkipWithError(screen.error().c_str());
  platform::CaptureDisplay region = screen.monitor();
  region.width = static_cast<int>(state.range(0));
  region.height = static_cast<int>(state.range(1));
  const int shortRun = 30, longRun = 330;
  double cpuPerFrame = 0;
  for (auto _ : state) {
    Run a = ffmpeg(region, shortRun);
    Run b = ffmpeg(region, longRun);
    if (!a.ok || !b.ok) return state.SkipWithError("ffmpeg failed");
    // With 0.5 s for 30 frames and 3.5 s for 330, a frame takes 3.0 / 300 = 0.01 s, reported as 10
    // ms.
    state.SetIterationTime((b.wall - a.wall) / (longRun - shortRun));
    cpuPerFrame += (b.cpu - a.cpu) / (longRun - shortRun);
  }
  state.counters["cpu_ms"] = benchmark::Counter(cpuPerFrame * 1e3 / state.iterations());
}
// The time comes from SetIterationTime(). The count is fixed at three because each iteration
// encodes 360 frames but reports only the time of one, and the library would otherwise repeat it
// until its minimum time was reached.
BENCHMARK(BM_FfmpegX11grabX264)
    ->ArgNames({"w", "h"})
    ->Args({2340, 1080})
    ->Args({3120, 1440})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavelo::bench

BENCHMARK_MAIN();
