#pragma once
// The phone's side of the link, as a library: connects to Tavelo, says hello,
// reads configuration and frame packets on a thread of its own, decodes them
// with FFmpeg's decoder, acknowledges every processed frame packet by echoing
// its timestamp, asks for a keyframe when a frame does not decode, and sends
// touches. The stand-in program and the end-to-end tests and benchmarks use it.
//
// Threads: one receiving thread (started by connect(), ended by close() or the
// destructor) does all reading and decoding and calls onPicture/onProblem.
// Every other method may be called from any thread; sends are serialised.
// status(), latestPicture() and the waits read state under one lock.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "link/PacketReader.h"
#include "link/Wire.h"
#include "phone/lib/FrameStats.h"
#include "phone/lib/H264Decoder.h"
#include "phone/lib/PhoneSocket.h"
#include "phone/lib/Picture.h"
#include "phone/lib/TouchScript.h"

namespace tavelo::phone {

struct PhoneOptions {
  std::string host = "127.0.0.1";
  uint16_t port = 27183;
  uint32_t version = 3;
  uint32_t width = 1080;  // the phone screen as the hello reports it
  uint32_t height = 2400;
  bool sendHello = true;        // connect() says hello at once
  bool acknowledge = true;      // echo each frame packet's timestamp
  bool keyframeOnError = true;  // ask for a keyframe when a frame fails to decode
  // This many failed frames in a row, a keyframe among them, make the stream
  // count as undecodable.
  int undecodableAfter = 10;
};

struct PhoneStatus {
  bool connected = false;
  bool closed = false;                // the connection has ended (either side)
  std::string closeReason;            // why, in words; empty while open
  int configs = 0;                    // video configuration packets received
  std::optional<VideoConfig> config;  // the latest one
  int framePackets = 0;
  int keyframes = 0;
  int framesBeforeConfig = 0;  // frame packets that came before any configuration
  bool firstFrameKeyframe = false;
  int decoded = 0;  // pictures decoded
  int decodeFailures = 0;
  int consecutiveFailures = 0;
  bool undecodable = false;
  std::string lastDecodeError;
  int keyframeRequests = 0;  // sent by this client, for any reason
  int acknowledgements = 0;
  int otherPackets = 0;  // packets of types the phone does not expect
  uint64_t lastCaptureTS = 0;
  uint64_t lastKeyframeTS = 0;
};

class PhoneClient {
 public:
  explicit PhoneClient(PhoneOptions options = {});
  ~PhoneClient();
  PhoneClient(const PhoneClient&) = delete;
  PhoneClient& operator=(const PhoneClient&) = delete;

  // Connects, says hello (when the options say so) and starts receiving.
  // Empty on success, otherwise the reason (a refused connection is named).
  std::string connect();
  // Ends the connection and joins the receiving thread. Idempotent.
  void close();

  bool sendHello(uint32_t version, uint32_t width, uint32_t height);
  bool sendKeyframeRequest();
  bool sendPointer(uint8_t op, uint8_t button, float nx, float ny);
  bool sendScroll(float ndx, float ndy);
  bool sendPacket(uint8_t type, std::span<const uint8_t> payload);
  // Plays a script in real time on the calling thread. False when a send
  // failed (the connection is gone).
  bool play(const std::vector<Gesture>& script);

  PhoneStatus status() const;
  // Waits (bounded) until `done` holds for the status; true if it did.
  bool waitFor(const std::function<bool(const PhoneStatus&)>& done, double timeoutSeconds) const;
  // Waits (bounded) until the newest decoded picture satisfies `done`; each
  // newly decoded picture is tested once, on the calling thread.
  bool waitForPicture(const std::function<bool(const Picture&)>& done, double timeoutSeconds) const;
  // Copies the newest decoded picture; false when there is none yet.
  bool latestPicture(Picture& out) const;

  double fps();
  double latencyPercentile(double p) const;
  size_t latencySamples() const;

  // Called on the receiving thread with each decoded picture and the
  // steady-clock time (ns) at which decoding finished. Keep it short; set
  // before connect().
  std::function<void(const Picture&, uint64_t decodedAtNanos)> onPicture;
  // Called on the receiving thread with each frame packet's access unit size,
  // whether it is a keyframe and when it had arrived whole (steady-clock ns),
  // before it is decoded. Set before connect().
  std::function<void(size_t bytes, bool keyframe, uint64_t receivedAtNanos)> onFramePacket;
  // Called on the receiving thread with a line for the person watching. A
  // line that announces a status change (the stream does not decode) comes
  // before the status shows it. Set before connect(); whatever it captures
  // must outlive the receiving thread (close() or the destructor ends it).
  std::function<void(const std::string&)> onProblem;

 private:
  void receive();
  void handlePacket(const Packet& packet);
  void handleFrame(const VideoFrame& frame);
  void problem(const std::string& line);
  void finish(const std::string& reason);

  PhoneOptions options_;
  PhoneSocket socket_;
  H264Decoder decoder_;
  std::thread receiver_;
  Picture work_;  // receiving thread only

  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  PhoneStatus status_;
  Picture latest_;
  uint64_t pictureSeq_ = 0;
  FrameStats stats_;
  uint64_t lastRequestNanos_ = 0;     // receiving thread only
  bool keyframeFailedInRun_ = false;  // under lock_
  bool namedUndecodable_ = false;     // receiving thread only
};

// Steady-clock nanoseconds: the clock Tavelo stamps frames with on this machine.
uint64_t steadyNanos();

}  // namespace tavelo::phone
