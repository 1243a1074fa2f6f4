/*
 * Runs the phone's end of the link: connect() opens the socket, says hello and starts a receiver
 * thread, which reads bytes, cuts them into packets, decodes the frames, acknowledges them and
 * asks for keyframes after failures. Other threads send touches and read results. lock_ guards the
 * status, the newest picture and the statistics, and changed_ wakes the waiting calls. The
 * decoder, work_ and the failure bookkeeping belong to the receiver thread once it runs. The
 * callbacks run on that thread too, without the lock.
 */
#include "phone/lib/PhoneClient.h"

#include <chrono>

#include "link/PacketReader.h"

namespace tavelo::phone {

// Latency is this clock minus a frame's captureTS, so it has meaning only when the sender stamps
// frames from the same clock.
uint64_t steadyNanos() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

namespace {

// Fewer keyframe requests than failures: one request covers the failures
// that follow it until the keyframe can have arrived.
constexpr uint64_t kRequestSpacingNanos = 250'000'000;
// A timestamp further in the past than this is not from this machine's clock.
constexpr uint64_t kMaxLatencyNanos = 60'000'000'000ULL;

}  // namespace

PhoneClient::PhoneClient(PhoneOptions options) : options_(std::move(options)) {}

PhoneClient::~PhoneClient() { close(); }

// The hello is written before the receiver starts, so no acknowledgement can get ahead of it. Call
// this once per object: assigning to receiver_ while it still holds a thread ends the program.
std::string PhoneClient::connect() {
  if (!decoder_.openError().empty()) return decoder_.openError();
  std::string error = socket_.connect(options_.host, options_.port);
  if (!error.empty()) return error;
  {
    std::lock_guard guard(lock_);
    status_.connected = true;
  }
  if (options_.sendHello && !sendHello(options_.version, options_.width, options_.height)) {
    return "connection closed before the hello could be sent";
  }
  receiver_ = std::thread([this] { receive(); });
  return {};
}

void PhoneClient::close() {
  // The shutdown must come before the join, because receive() waits without a time limit and
  // leaves its loop only on a closed or failed connection. The joinable test allows repeated
  // calls, such as close() followed by the destructor. Do not call this from a callback: the
  // receiver thread would be joining itself.
  socket_.shutdown();
  if (receiver_.joinable()) receiver_.join();
}

bool PhoneClient::sendPacket(uint8_t type, std::span<const uint8_t> payload) {
  return socket_.writeAll(packet(type, payload));
}

bool PhoneClient::sendHello(uint32_t version, uint32_t width, uint32_t height) {
  return sendPacket(wire::kHello, helloPayload(version, width, height));
}

bool PhoneClient::sendKeyframeRequest() {
  bool ok = sendPacket(wire::kKeyframeRequest, keyframeRequestPayload());
  std::lock_guard guard(lock_);
  // Counts attempts, including those whose write failed. It takes lock_ itself, so callers must
  // not hold it.
  ++status_.keyframeRequests;
  return ok;
}

bool PhoneClient::sendPointer(uint8_t op, uint8_t button, float nx, float ny) {
  return sendPacket(wire::kPointer, pointerPayload(op, button, nx, ny));
}

bool PhoneClient::sendScroll(float ndx, float ndy) {
  return sendPacket(wire::kScroll, scrollPayload(ndx, ndy));
}

bool PhoneClient::play(const std::vector<Gesture>& script) {
  auto start = std::chrono::steady_clock::now();
  for (const auto& m : messagesFor(script)) {
    // Times are measured from one common start, so slow writes do not add up: messages at 0.5 s
    // and 1.0 s keep those times even if the first takes 0.1 s to send. One that is already late
    // goes out at once.
    std::this_thread::sleep_until(start + std::chrono::duration<double>(m.at));
    // Keyframe requests take the counting path, so status() includes the scripted ones.
    bool ok =
        m.type == wire::kKeyframeRequest ? sendKeyframeRequest() : sendPacket(m.type, m.payload);
    if (!ok) return false;
  }
  return true;
}

PhoneStatus PhoneClient::status() const {
  std::lock_guard guard(lock_);
  return status_;
}

bool PhoneClient::waitFor(const std::function<bool(const PhoneStatus&)>& done,
                          double timeoutSeconds) const {
  std::unique_lock guard(lock_);
  // `done` runs with lock_ held, so it must not call status() or other methods that lock. On a
  // timeout the result is what `done` says at that moment.
  return changed_.wait_for(guard, std::chrono::duration<double>(timeoutSeconds),
                           [&] { return done(status_); });
}

bool PhoneClient::waitForPicture(const std::function<bool(const Picture&)>& done,
                                 double timeoutSeconds) const {
  std::unique_lock guard(lock_);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
  uint64_t tested = 0;
  while (true) {
    // Tests a picture at most once, and only the newest. If number 5 was refused and 6 and 7
    // arrive before this thread wakes, 7 is tested and 6 is skipped. `done` holds up the receiver
    // while it runs, as it is called under the lock.
    if (pictureSeq_ != tested) {
      tested = pictureSeq_;
      if (done(latest_)) return true;
    }
    // A picture not yet tested gets its turn before a close or the deadline ends the wait.
    if (status_.closed && pictureSeq_ == tested) return false;
    if (changed_.wait_until(guard, deadline) == std::cv_status::timeout && pictureSeq_ == tested) {
      return false;
    }
  }
}

bool PhoneClient::latestPicture(Picture& out) const {
  std::lock_guard guard(lock_);
  if (latest_.empty()) return false;
  out = latest_;
  return true;
}

double PhoneClient::fps() {
  std::lock_guard guard(lock_);
  return stats_.fps(static_cast<double>(steadyNanos()) / 1e9);
}

double PhoneClient::latencyPercentile(double p) const {
  std::lock_guard guard(lock_);
  return stats_.latencyPercentile(p);
}

size_t PhoneClient::latencySamples() const {
  std::lock_guard guard(lock_);
  return stats_.latencies().size();
}

void PhoneClient::problem(const std::string& line) {
  if (onProblem) onProblem(line);
}

// The flags and the reason change under one lock, so a waiter that sees `closed` also finds why.
void PhoneClient::finish(const std::string& reason) {
  {
    std::lock_guard guard(lock_);
    status_.closed = true;
    status_.connected = false;
    status_.closeReason = reason;
  }
  changed_.notify_all();
}

void PhoneClient::receive() {
  PacketReader reader;
  std::vector<uint8_t> buffer(256 * 1024);
  while (true) {
    size_t got = 0;
    auto result = socket_.readSome(buffer, -1, got);
    if (result == PhoneSocket::ReadResult::closed) {
      // Bytes still in the reader mean that the stream ended inside a packet, which the reason
      // then says.
      size_t left = reader.buffered();
      finish(left == 0 ? "connection closed by Tavelo"
                       : "connection closed by Tavelo in the middle of a packet (" +
                             std::to_string(left) + " bytes left over)");
      return;
    }
    if (result == PhoneSocket::ReadResult::error) {
      finish("connection failed: " + socket_.lastError());
      return;
    }
    if (result != PhoneSocket::ReadResult::data) continue;
    // One read may end inside a packet or hold several, so packets are taken until the reader has
    // no complete one left.
    reader.feed(std::span<const uint8_t>(buffer.data(), got));
    while (auto p = reader.next()) handlePacket(*p);
  }
}

void PhoneClient::handlePacket(const Packet& p) {
  if (p.type == wire::kVideoConfig) {
    auto config = parseVideoConfig(p.payload);
    if (!config) {
      problem("configuration packet of " + std::to_string(p.payload.size()) +
              " bytes is too short for its own lengths; ignored");
      return;
    }
    // Has to come before the move below, which empties `config`.
    decoder_.setParameterSets(config->sps, config->pps);
    {
      std::lock_guard guard(lock_);
      ++status_.configs;
      status_.config = std::move(*config);
    }
    changed_.notify_all();
    return;
  }
  if (p.type == wire::kVideoFrame) {
    auto frame = parseVideoFrame(p.payload);
    if (!frame) {
      problem("frame packet of " + std::to_string(p.payload.size()) + " bytes is too short");
      return;
    }
    handleFrame(*frame);
    return;
  }
  {
    std::lock_guard guard(lock_);
    ++status_.otherPackets;
  }
  problem("packet of unexpected type " + std::to_string(p.type) + " ignored");
}

// Handles one frame in a fixed order: count it, decode it into work_, acknowledge it, then record
// the outcome under the lock. Log lines and keyframe requests wait until the lock is released.
void PhoneClient::handleFrame(const VideoFrame& frame) {
  const uint64_t received = steadyNanos();
  {
    std::lock_guard guard(lock_);
    if (status_.framePackets == 0) status_.firstFrameKeyframe = frame.keyframe;
    ++status_.framePackets;
    if (status_.configs == 0) ++status_.framesBeforeConfig;
    if (frame.keyframe) {
      ++status_.keyframes;
      status_.lastKeyframeTS = frame.captureTS;
    }
    status_.lastCaptureTS = frame.captureTS;
  }
  if (onFramePacket) onFramePacket(frame.accessUnit.size(), frame.keyframe, received);
  auto result = decoder_.decode(frame.accessUnit, frame.captureTS, work_);
  work_.receivedAtNanos = received;
  uint64_t now = steadyNanos();
  // The callback sees work_ before it is swapped into latest_, so it needs no lock.
  if (result.picture && onPicture) onPicture(work_, now);
  if (options_.acknowledge) {
    // Every processed frame packet is answered, decoded or not: the computer's
    // pump keeps a place for each frame until its acknowledgement comes.
    if (sendPacket(wire::kFrameAck, frameAckPayload(frame.captureTS))) {
      std::lock_guard guard(lock_);
      ++status_.acknowledgements;
    }
  }
  bool requestNow = false;
  std::string undecodable;
  {
    std::lock_guard guard(lock_);
    // An empty access unit counts as ok and ends a run of failures, though it adds no picture.
    if (result.ok) {
      status_.consecutiveFailures = 0;
      keyframeFailedInRun_ = false;
      if (result.picture) {
        ++status_.decoded;
        // Swapping spares a copy of about 3.9 MB for a 1080x2400 picture and gives the old buffers
        // to the next decode.
        std::swap(latest_, work_);
        ++pictureSeq_;
        // The order of the tests matters: the difference is unsigned and would wrap for a
        // timestamp in the future. A frame stamped at 1,000,000,000 and finished at 1,012,500,000
        // gives 12.5 ms.
        bool onThisClock = now >= frame.captureTS && now - frame.captureTS < kMaxLatencyNanos;
        stats_.addFrame(static_cast<double>(now) / 1e9,
                        onThisClock ? static_cast<double>(now - frame.captureTS) / 1e6 : -1.0);
      }
    } else {
      ++status_.decodeFailures;
      ++status_.consecutiveFailures;
      status_.lastDecodeError = result.error;
      if (frame.keyframe) keyframeFailedInRun_ = true;
      // With undecodableAfter at 3, a run whose second frame is a failed keyframe is named at its
      // third failure. A run without a keyframe goes on until one fails too, since delta frames
      // alone may just lack their reference.
      if (!namedUndecodable_ && status_.consecutiveFailures >= options_.undecodableAfter &&
          keyframeFailedInRun_) {
        namedUndecodable_ = true;
        undecodable =
            "the stream does not decode: " + std::to_string(status_.consecutiveFailures) +
            " frames in a row failed, a keyframe among them (last error: " + result.error + ")";
      }
      // At 60 frames a second 250 ms is 15 frames, so a long run of failures asks about four times
      // a second. Requests made by play() or by a caller do not move this timer.
      if (options_.keyframeOnError && now - lastRequestNanos_ >= kRequestSpacingNanos) {
        requestNow = true;
      }
    }
  }
  changed_.notify_all();
  if (!result.ok) {
    problem("frame " + std::to_string(frame.captureTS) + " did not decode (" + result.error + ")" +
            (requestNow ? "; asking for a keyframe" : ""));
    if (requestNow) {
      lastRequestNanos_ = now;
      sendKeyframeRequest();
    }
    if (!undecodable.empty()) {
      problem(undecodable);
      // Published after its line: whoever waits for the flag also finds the
      // line, and the keyframe request that went before it.
      {
        std::lock_guard guard(lock_);
        status_.undecodable = true;
      }
      changed_.notify_all();
    }
  }
}

}  // namespace tavelo::phone
