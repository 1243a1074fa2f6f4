// Drives the whole controller on the simulated platform, in simulated time,
// with what the fuzzer chooses: phones of our own user or of another that
// connect and leave, raw bytes and well-framed messages from the phone (hello,
// acknowledgement, keyframe request, pointer, scroll), steps of the clock,
// captured frames and the user's pause. After every step it checks:
// - the stream has both sides of at least the minimum;
// - every mouse event lands inside a virtual monitor;
// - 21 s after the last phone left, no virtual monitor is left.
//
// Input: a sequence of operations, one byte each, followed by the bytes that
// operation takes.
#include <stdlib.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/Log.h"
#include "control/AppController.h"
#include "control/StreamSize.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/sim/SimPlatform.h"

namespace {

using namespace tavelo;
using platform::sim::SimProcesses;

std::string& homeDir() {
  static std::string dir;
  return dir;
}

void removeHome() {
  std::error_code ec;
  if (!homeDir().empty()) std::filesystem::remove_all(homeDir(), ec);
}

class Bytes {
 public:
  Bytes(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool empty() const { return at_ >= size_; }
  uint8_t u8() { return at_ < size_ ? data_[at_++] : 0; }
  uint32_t u32() {
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | u8();
    return v;
  }
  float f32() {
    uint32_t bits = u32();
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
  }
  std::vector<uint8_t> take(size_t n) {
    n = std::min(n, size_ - std::min(at_, size_));
    std::vector<uint8_t> out(data_ + at_, data_ + at_ + n);
    at_ += n;
    return out;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

constexpr double kTeardownBound = 21.0;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The controller logs; keep those lines out of the real home.
  std::string dir = (std::filesystem::temp_directory_path() / "tavelo-fuzz-XXXXXX").string();
  if (mkdtemp(dir.data()) != nullptr) {
    setenv("HOME", dir.c_str(), 1);
    homeDir() = dir;
    atexit(removeHome);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  auto sim = platform::sim::makeSimPlatform();
  sim.processes->setEnvironmentVariable("ANDROID_HOME", "/sdk");
  sim.processes->setExecutable("/sdk/platform-tools/adb");
  sim.processes->setScript([](const SimProcesses::Call& call) {
    if (call.arguments == std::vector<std::string>{"devices"})
      return SimProcesses::exited("List of devices attached\nABC\tdevice\n\n");
    return SimProcesses::exited("");
  });
  auto app = AppController::create(sim.platform());
  sim.application->setDelegate(app);
  sim.application->simulateLaunch();
  sim.scheduler->runDue();

  std::shared_ptr<platform::sim::MemoryConnection> phone;
  std::map<uint32_t, platform::Rect> monitorBounds;  // every monitor seen alive
  size_t checkedEvents = 0;
  double phoneGoneSince = sim.scheduler->now();
  std::vector<uint64_t> stamps;

  auto check = [&] {
    if (app->streamW() < kMinStreamSide || app->streamH() < kMinStreamSide) __builtin_trap();

    for (const auto& m : sim.displays->monitors())
      if (m.alive) monitorBounds[m.id] = sim.displays->bounds(m.id);
    auto events = sim.events->mouseEvents();
    for (; checkedEvents < events.size(); ++checkedEvents) {
      const auto& p = events[checkedEvents].point;
      bool inside = false;
      for (const auto& [id, r] : monitorBounds)
        inside |= p.x >= r.x && p.x <= r.x + r.width && p.y >= r.y && p.y <= r.y + r.height;
      if (!inside) __builtin_trap();
    }

    if (app->server()->hasClient()) phoneGoneSince = sim.scheduler->now();
    if (sim.scheduler->now() - phoneGoneSince >= kTeardownBound && sim.displays->liveCount() != 0)
      __builtin_trap();
  };
  // Time passes in steps short enough for the teardown bound to be exact to
  // well within its slack.
  // Simulated time per input is bounded, so that each run stays quick.
  const double endOfTime = sim.scheduler->now() + 60;
  auto run = [&](double seconds) {
    seconds = std::min(seconds, std::max(0.0, endOfTime - sim.scheduler->now()));
    do {
      double step = std::min(seconds, 0.25);
      sim.scheduler->runFor(step);
      seconds -= step;
      check();
    } while (seconds > 0);
  };
  auto send = [&](uint8_t type, const std::vector<uint8_t>& payload) {
    if (phone) phone->peerSend(packet(type, payload));
  };

  for (int steps = 0; !in.empty() && steps < 400; ++steps) {
    switch (in.u8() % 12) {
      case 0: {  // a phone connects: ours, another user's, or a throwaway
        using Options = platform::sim::MemoryNetwork::ConnectOptions;
        uint8_t who = in.u8() % 4;
        Options options = who == 1   ? Options::owner(65534)
                          : who == 2 ? Options::throwaway()
                          : who == 3 ? Options::owner(std::nullopt)
                                     : Options{};
        if (phone) phone->breakCycles();
        phone = sim.network->connect(AppController::port, options);
        break;
      }
      case 1: {
        uint32_t w = in.u32(), h = in.u32();
        send(wire::kHello, helloPayload(in.u8(), w, h));
        break;
      }
      case 2: {  // an acknowledgement of a frame it saw, or of anything
        uint64_t ts = (in.u8() & 1) && !stamps.empty() ? stamps[in.u8() % stamps.size()]
                                                       : uint64_t{in.u32()} << 32 | in.u32();
        send(wire::kFrameAck, frameAckPayload(ts));
        break;
      }
      case 3:
        send(wire::kKeyframeRequest, {});
        break;
      case 4: {
        uint8_t op = in.u8(), button = in.u8();
        float nx = in.f32(), ny = in.f32();
        send(wire::kPointer, pointerPayload(op, button, nx, ny));
        break;
      }
      case 5: {
        float dx = in.f32(), dy = in.f32();
        send(wire::kScroll, scrollPayload(dx, dy));
        break;
      }
      case 6: {  // raw bytes, framed or not
        auto bytes = in.take(in.u8());
        if (phone && !bytes.empty()) phone->peerSend(bytes);
        break;
      }
      case 7:
        run(in.u8() * 0.01);
        break;
      case 8:
        run(in.u8() * 0.25);
        break;
      case 9: {  // a captured frame
        auto streams = sim.capture->streams();
        for (auto it = streams.rbegin(); it != streams.rend(); ++it) {
          if (!(*it)->running()) continue;
          uint64_t stamp = sim.scheduler->hostTimeNanos();
          (*it)->pushFrame(std::make_shared<platform::PixelBuffer>(16, 16),
                           platform::MediaTime::fromNanos(stamp));
          if (stamps.size() < 64) stamps.push_back(stamp);
          break;
        }
        break;
      }
      case 10:
        if (phone) phone->peerClose();
        break;
      case 11:
        app->togglePause();
        break;
    }
    run(0);

    check();
  }

  if (phone) phone->breakCycles();
  sim.application->setDelegate({});
  app.reset();
  sim.scheduler->runFor(1);
  // The log's lines are freed on its own thread: let it catch up, so that a
  // run frees what it allocated (libFuzzer's leak check looks at that).
  flushLog();
  return 0;
}
