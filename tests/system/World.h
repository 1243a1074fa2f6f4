#pragma once
// The whole controller on the simulated platform, in simulated time, with a
// phone played through the in-memory network. Everything runs on the test's
// thread when the test advances the clock.

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "control/AppController.h"
#include "control/CaptureSession.h"
#include "link/PacketReader.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/sim/SimPlatform.h"
#include "support/LogCapture.h"
#include "video/Capturer.h"

namespace tavelo::testing {

class World {
 public:
  using SimPlatform = platform::sim::SimPlatform;

  World() : sim(platform::sim::makeSimPlatform()) {
    // adb is found through ANDROID_HOME and lists no phone.
    sim.processes->setEnvironmentVariable("ANDROID_HOME", "/sdk");
    sim.processes->setExecutable("/sdk/platform-tools/adb");
    sim.processes->setScript([](const platform::sim::SimProcesses::Call& call) {
      if (call.arguments == std::vector<std::string>{"devices"})
        return platform::sim::SimProcesses::exited("List of devices attached\n\n");
      return platform::sim::SimProcesses::exited("");
    });
  }
  ~World() {
    if (phone) phone->breakCycles();
  }

  SimPlatform sim;
  std::shared_ptr<AppController> app;
  std::shared_ptr<platform::sim::MemoryConnection> phone;
  LogCapture log;
  int windowShows = 0;
  // Whatever a scenario's set-up must keep alive while it plays.
  std::shared_ptr<void> keep;
  double launchedAt = 0;

  void launch() {
    app = AppController::create(sim.platform());
    app->onShowWindow = [this] { ++windowShows; };
    sim.application->setDelegate(app);
    launchedAt = now();
    sim.application->simulateLaunch();
    run(0);
  }
  void run(double seconds) { sim.scheduler->runFor(seconds); }
  double now() const { return sim.scheduler->now(); }
  uint64_t hostNow() const { return sim.scheduler->hostTimeNanos(); }
  double sinceLaunch() const { return now() - launchedAt; }

  // Moves to the middle between two pump ticks, so that what a test does next
  // never coincides with a tick.
  void offGrid() {
    double phase = std::fmod(sinceLaunch(), 0.05);
    double wait = 0.025 - phase;
    if (wait < 1e-6) wait += 0.05;
    run(wait);
  }

  // ---- the phone ----
  void connect() {
    phone = sim.network->connect(AppController::port);
    run(0);
  }
  void send(uint8_t type, const std::vector<uint8_t>& payload) {
    auto bytes = packet(type, payload);
    phone->peerSend(bytes);
    run(0);
  }
  void hello(uint32_t w, uint32_t h) { send(wire::kHello, helloPayload(3, w, h)); }
  void ack(uint64_t captureTS) { send(wire::kFrameAck, frameAckPayload(captureTS)); }
  void keyframeRequest() { send(wire::kKeyframeRequest, {}); }
  void disconnect() {
    phone->peerClose();
    run(0);
  }
  // Connects, says hello and waits until the preset is applied and capture runs.
  void streaming(uint32_t w = 2400, uint32_t h = 1080) {
    connect();
    hello(w, h);
    run(1.0);
  }

  // Every packet the phone has received on the current connection.
  std::vector<Packet> received() const {
    PacketReader reader;
    reader.feed(phone->peerReceived());
    std::vector<Packet> out;
    while (auto p = reader.next()) out.push_back(std::move(*p));
    return out;
  }
  std::vector<VideoFrame> videoFrames() const {
    // The frames point into the packets: keep them alive in the member.
    packets_ = received();
    std::vector<VideoFrame> out;
    for (const auto& p : packets_)
      if (p.type == wire::kVideoFrame) out.push_back(*parseVideoFrame(p.payload));
    return out;
  }
  std::vector<VideoConfig> configs() const {
    std::vector<VideoConfig> out;
    for (const auto& p : received())
      if (p.type == wire::kVideoConfig) out.push_back(*parseVideoConfig(p.payload));
    return out;
  }

  // ---- capture and encoding ----
  std::shared_ptr<platform::sim::SimCaptureStream> runningStream() const {
    auto streams = sim.capture->streams();
    for (auto it = streams.rbegin(); it != streams.rend(); ++it)
      if ((*it)->running()) return *it;
    return nullptr;
  }
  bool capturing() const { return app->captureSession().capturer().stream() != nullptr; }
  size_t streamsMade() const { return sim.capture->streams().size(); }
  // A complete frame captured `ageNanos` ago at the running stream's size,
  // delivered on the capture queue. Returns its stamp.
  uint64_t frame(bool deliver = true, uint64_t ageNanos = 0) {
    return frameOn(runningStream(), deliver, ageNanos);
  }
  // The same from a given stream (one being stopped still delivers).
  uint64_t frameOn(const std::shared_ptr<platform::sim::SimCaptureStream>& stream,
                   bool deliver = true, uint64_t ageNanos = 0) {
    uint64_t stamp = hostNow() - ageNanos;
    if (!stream) return stamp;
    const auto& c = stream->configuration();
    stream->pushFrame(std::make_shared<platform::PixelBuffer>(static_cast<int>(c.width),
                                                              static_cast<int>(c.height)),
                      platform::MediaTime::fromNanos(stamp));
    if (deliver) run(0);
    return stamp;
  }

  // ---- the capture session's state, read on its queue ----
  template <typename Fn>
  auto onCaptureQueue(Fn fn) const {
    decltype(fn(app->captureSession())) out{};
    sim.captureQueue->sync([&] { out = fn(app->captureSession()); });
    return out;
  }
  int inFlight() const {
    return onCaptureQueue([](CaptureSession& s) { return s.inFlight(); });
  }
  int captureRetries() const {
    return onCaptureQueue([](CaptureSession& s) { return s.retries(); });
  }
  CaptureSession::Phase capturePhase() const {
    return onCaptureQueue([](CaptureSession& s) { return s.phase(); });
  }
  int rejectedByEncoder() const {
    auto session = sim.compression->lastSession();
    return session ? session->rejected() : 0;
  }
  std::vector<platform::sim::SimCompressionSession::Submission> submissions() const {
    auto session = sim.compression->lastSession();
    if (!session) return {};
    return session->submissions();
  }
  size_t encoded() const { return submissions().size(); }
  bool lastWasForcedKey() const {
    auto s = submissions();
    return !s.empty() && s.back().frameProperties && s.back().frameProperties->forceKeyFrame;
  }

  // ---- monitor ----
  bool monitorUp() const { return app->screen().hasMonitor(); }
  size_t liveMonitors() const { return sim.displays->liveCount(); }
  int monitorsMade() const { return sim.displays->createCalls(); }

 private:
  mutable std::vector<Packet> packets_;
};

}  // namespace tavelo::testing
