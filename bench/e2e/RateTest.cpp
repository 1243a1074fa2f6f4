/*
 * Runs Tavelo on a headless X server with a PhoneClient receiving, and measures what is sent under
 * three loads in turn: a still screen, a busy desktop and full-monitor noise. The client's
 * callback collects frame packets under a lock while Tavelo writes its rate log. Once both have
 * ended, packets and log lines are sorted into the phases by time alone, so packets, log and phase
 * limits all have to be on the steady clock.
 */
#include "RateTest.h"

#include <xcb/xcb.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "e2e/harness/Monitors.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessXorg.h"
#include "support/XTestWindow.h"

namespace tavelo::bench {
namespace {

// One frame as the client's packet callback reported it.
struct FramePacket {
  double at;  // seconds on the steady clock
  size_t bytes;
  bool keyframe;
};

// One line of Tavelo's rate log.
struct CodedLine {
  double at;  // capture, seconds on the steady clock
  char kind;  // k, c or r
  int quantizer;
  double bytes;
};

// Reads capture time in ns, kind, quantizer, predicted size and actual size, parted by blanks; the
// prediction is read only to get past it. "2500000000 c 30 4000 5200" becomes at 2.5, kind c,
// quantizer 30, 5200 bytes. A line that does not parse, such as one cut short, is skipped, and a
// missing file gives an empty list.
std::vector<CodedLine> readRateLog(const std::string& path) {
  std::vector<CodedLine> lines;
  std::ifstream in(path);
  std::string text;
  while (std::getline(in, text)) {
    std::istringstream fields(text);
    unsigned long long capture = 0;
    CodedLine l{};
    double predicted = 0;
    if (fields >> capture >> l.kind >> l.quantizer >> predicted >> l.bytes) {
      l.at = static_cast<double>(capture) / 1e9;
      lines.push_back(l);
    }
  }
  return lines;
}

void addQuantizers(RatePhase& p, const std::vector<CodedLine>& log, double from, double to) {
  std::vector<int> changes;
  for (const auto& l : log) {
    // `to` is left out, so a line exactly on the limit between two phases counts in the later one
    // only.
    if (l.at < from || l.at >= to) continue;
    // Follows every kind of line, keyframes too, so it ends as the quantizer of the phase's last
    // coded picture.
    p.lastQp = l.quantizer;
    if (l.kind == 'c') {
      changes.push_back(l.quantizer);
      p.biggestChangeKb = std::max(p.biggestChangeKb, l.bytes / 1000);
    } else if (l.kind == 'r') {
      ++p.refinements;
      p.biggestRefineKb = std::max(p.biggestRefineKb, l.bytes / 1000);
    }
  }
  // Without changes the two change quantizers keep their defaults.
  if (changes.empty()) return;
  std::sort(changes.begin(), changes.end());
  // The upper median for an even count: of 20, 24, 30, 41 it takes index 2, which is 30.
  p.changeQpP50 = changes[changes.size() / 2];
  p.changeQpMax = changes.back();
}

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Text typed at a dozen places and a window dragged across the monitor, about
// 60 times a second: what a busy desktop redraws.
void busyDesktop(testing::XTestWindow& window, int width, int height, double seconds) {
  // A fixed seed, so runs draw from the same random sequence.
  std::mt19937 random(3);
  const uint32_t ink[] = {0x202020, 0x3050a0, 0xa03030, 0x208040};
  int cursorX[12], cursorY[12];
  // Four columns by three rows. On 2340x1080 cursor 6 is in column 2, row 1 and starts at 40 + 2 *
  // 585 = 1210, 60 + 360 = 420.
  for (int i = 0; i < 12; ++i) {
    cursorX[i] = 40 + (i % 4) * (width / 4);
    cursorY[i] = 60 + (i / 4) * (height / 3);
  }
  window.fill(0xf0f0f0);
  double end = now() + seconds;
  int step = 0;
  while (now() < end) {
    // Set before the drawing, so the sleep only fills what is left of the 16.7 ms; a step that
    // overruns is not made up for.
    auto tick = std::chrono::steady_clock::now() + std::chrono::microseconds(16667);
    for (int i = 0; i < 12; ++i) {
      // A glyph: a few strokes in a cell of 9x16.
      for (int s = 0; s < 3; ++s) {
        window.fillRect(cursorX[i] + static_cast<int>(random() % 6),
                        cursorY[i] + static_cast<int>(random() % 12), 2 + random() % 4,
                        2 + random() % 4, ink[random() % 4]);
      }
      cursorX[i] += 9;
      if (cursorX[i] > (i % 4 + 1) * (width / 4) - 20) {
        cursorX[i] = 40 + (i % 4) * (width / 4);
        cursorY[i] += 18;
        if (cursorY[i] > (i / 4 + 1) * (height / 3) - 20) cursorY[i] = 60 + (i / 4) * (height / 3);
      }
    }
    // The dragged window: erased where it was, drawn where it is.
    int x = (step * 7) % (width - 600), y = 200 + (step * 3) % (height - 600);
    // A step moves the window 7 right and 3 down, so 607x403 from the old corner covers both its
    // old and its new place.
    window.fillRect(x - 7, y - 3, 607, 403, 0xf0f0f0);
    window.fillRect(x, y, 600, 400, 0xd8d8e8);
    window.fillRect(x, y, 600, 24, 0x4060a0);
    for (int line = 0; line < 18; ++line) {
      // The length depends on `step`, so the lines change even where the window covers its own old
      // area.
      window.fillRect(x + 12, y + 36 + line * 20, 200 + (line * 37 + step) % 360, 10, 0x303030);
    }
    ++step;
    std::this_thread::sleep_until(tick);
  }
}

// Random pixels over the whole window, 30 pictures a second, drawn through a
// connection of its own.
bool noise(const std::string& display, uint32_t windowId, int width, int height, double seconds) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(c)) {
    // XCB wants a failed connection disconnected as well, to free it.
    xcb_disconnect(c);
    return false;
  }
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, windowId, 0, nullptr);
  std::mt19937 random(5);
  // There are 64 rows more than a picture needs. Each picture starts at a random offset into them,
  // which changes the whole window without making new random pixels: at 2340x1080 the offset is 0
  // to 149759, and the last pixel read is still inside the vector.
  std::vector<uint32_t> pixels(static_cast<size_t>(width) * (height + 64));
  for (auto& p : pixels) p = random() & 0xffffff;
  const int band = 64;  // rows a request: well under the request size limit
  double end = now() + seconds;
  int step = 0;
  while (now() < end) {
    auto tick = std::chrono::steady_clock::now() + std::chrono::microseconds(33333);
    size_t offset = (static_cast<size_t>(random()) % (pixels.size() - size_t(width) * height));
    for (int y = 0; y < height; y += band) {
      // The last band may be shorter: 1080 rows are 16 bands of 64 and one of 56.
      int rows = std::min(band, height - y);
      // Depth 24 in 4 bytes a pixel; the window has to have that depth, or the server refuses the
      // image.
      xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, windowId, gc, static_cast<uint16_t>(width),
                    static_cast<uint16_t>(rows), 0, static_cast<int16_t>(y), 0, 24,
                    static_cast<uint32_t>(width) * rows * 4,
                    reinterpret_cast<const uint8_t*>(&pixels[offset + size_t(y) * width]));
    }
    // Waiting for a reply sends the queued images and returns only when the server has handled
    // them, so pictures cannot pile up in the connection. The reply is the caller's to free.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    ++step;
    std::this_thread::sleep_until(tick);
  }
  xcb_free_gc(c, gc);
  xcb_disconnect(c);
  return true;
}

RatePhase summarise(const std::string& name, const std::vector<FramePacket>& all, double from,
                    double to, const FramePacket* firstKey) {
  RatePhase p;
  p.name = name;
  p.seconds = to - from;
  // These point into `all`, as `firstKey` does, so the vector must not change meanwhile.
  std::vector<const FramePacket*> in;
  for (const auto& f : all) {
    if (f.at >= from && f.at < to) in.push_back(&f);
  }
  p.frames = static_cast<int>(in.size());
  if (in.empty()) return p;
  double bytes = 0;
  for (const auto* f : in) {
    bytes += static_cast<double>(f->bytes);
    // Compared by address. The stream's first keyframe is kept out of the largest frame, since it
    // is reported on its own, but still counts in the means and the 1 s windows.
    if (f == firstKey || static_cast<double>(f->bytes) / 1000 <= p.maxFrameKb) continue;
    p.maxFrameKb = static_cast<double>(f->bytes) / 1000;
    p.maxIsKeyframe = f->keyframe;
  }
  p.meanMbps = bytes * 8 / 1e6 / std::max(1e-9, p.seconds);
  p.meanFrameKb = bytes / static_cast<double>(in.size()) / 1000;
  // The most bytes in any 1 s window that starts at a frame.
  size_t j = 0;
  double inWindow = 0;
  // A sliding window, which relies on the packets being in time order: `j` only moves forward, and
  // each frame's bytes leave once its own window is done. Frames of 100, 200 and 300 kB at 0, 0.5
  // and 1.2 s give 300 kB from the first and 500 kB from the second, so the maximum is 4 Mbit/s.
  for (size_t i = 0; i < in.size(); ++i) {
    while (j < in.size() && in[j]->at < in[i]->at + 1.0) {
      inWindow += static_cast<double>(in[j++]->bytes);
    }
    p.maxWindowMbps = std::max(p.maxWindowMbps, inWindow * 8 / 1e6);
    inWindow -= static_cast<double>(in[i]->bytes);
  }
  return p;
}

}  // namespace

RateResult runRateTest(const testing::HeadlessXorg& x, const std::vector<int>& cpus,
                       double idleSeconds, double busySeconds, double noiseSeconds) {
  RateResult r;
  // TAVELO_BENCH_RATE_LOG keeps the log where it names, for a closer look.
  const char* kept = getenv("TAVELO_BENCH_RATE_LOG");
  std::string logFile = kept && *kept
                            ? std::string(kept)
                            : "/tmp/tavelo-bench-rate-" + std::to_string(getpid()) + ".txt";
  // Clears what an earlier run left under this name, so that its lines cannot mix with this run's.
  unlink(logFile.c_str());
  // Set in this process's environment only until start() has returned, then removed again.
  setenv("TAVELO_RATE_LOG", logFile.c_str(), 1);
  testing::TaveloApp app({x.display(), cpus, {}, "luas"});
  if (!testing::pollUntil([] { return !testing::portListening(27183); }, 180, 200)) {
    r.error = "another program keeps 127.0.0.1:27183";
    return r;
  }
  r.error = app.start();
  unsetenv("TAVELO_RATE_LOG");
  if (!r.error.empty()) return r;
  if (!app.waitListening(true, 20)) {
    r.error = "tavelo did not listen on 27183 within 20 s";
    return r;
  }
  std::mutex lock;
  std::vector<FramePacket> packets;
  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  phone::PhoneClient client(o);
  // Installed before connect() so that the first keyframe is not missed. It refers to `lock` and
  // `packets`, which are declared before the client and so outlive it on the early returns too.
  client.onFramePacket = [&](size_t bytes, bool keyframe, uint64_t at) {
    std::lock_guard guard(lock);
    packets.push_back({static_cast<double>(at) / 1e9, bytes, keyframe});
  };
  r.error = client.connect();
  if (!r.error.empty()) return r;
  auto m = app.settledMonitor(x, 20);
  if (!m) {
    r.error = "no virtual monitor appeared within 20 s";
    return r;
  }
  // The phases start only after a decoded picture, which keeps the start-up out of the still
  // screen's figures.
  if (!client.waitFor([](const phone::PhoneStatus& s) { return s.decoded > 0; }, 20)) {
    r.error = "no picture decoded within 20 s";
    return r;
  }
  testing::XTestWindow window(x.display(), m->x, m->y, m->width, m->height, 0xf0f0f0);
  if (!window.ok()) {
    r.error = window.error();
    return r;
  }
  std::fprintf(stderr, "bench: rate: still screen for %.0f s\n", idleSeconds);
  double t0 = now();
  std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
  double t1 = now();
  std::fprintf(stderr, "bench: rate: busy desktop for %.0f s\n", busySeconds);
  busyDesktop(window, m->width, m->height, busySeconds);
  double t2 = now();
  std::fprintf(stderr, "bench: rate: full-monitor noise for %.0f s\n", noiseSeconds);
  if (!noise(x.display(), window.window(), m->width, m->height, noiseSeconds)) {
    r.error = "cannot draw the noise";
    return r;
  }
  double t3 = now();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last frames arrive
  // The client and the app end before the log is read, so neither packets nor log lines are still
  // being added.
  client.close();
  app.quit();
  auto log = readRateLog(logFile);
  if (!kept || !*kept) unlink(logFile.c_str());
  std::lock_guard guard(lock);
  // A pointer into `packets`, so it may be taken only now that the vector no longer grows.
  const FramePacket* firstKey = nullptr;
  for (const auto& p : packets) {
    if (p.keyframe) {
      firstKey = &p;
      break;
    }
  }
  r.firstKeyframeKb = firstKey ? static_cast<double>(firstKey->bytes) / 1000 : 0;
  r.phases.push_back(summarise("still", packets, t0, t1, firstKey));
  r.phases.push_back(summarise("busy desktop after the still screen", packets, t1, t2, firstKey));
  // The 0.3 s waited for the last frames belong to this phase, in its packets, its length and its
  // log lines alike.
  r.phases.push_back(summarise("full-monitor noise", packets, t2, t3 + 0.3, firstKey));
  addQuantizers(r.phases[0], log, t0, t1);
  addQuantizers(r.phases[1], log, t1, t2);
  addQuantizers(r.phases[2], log, t2, t3 + 0.3);
  return r;
}

}  // namespace tavelo::bench
