#pragma once
// The capture session: the one owner of capture start, stop and restart, the
// frame pump and the encoder. It holds what is *wanted* (the monitor, the
// stream size, paused, the permission to record) and what *is* (idle,
// starting, running, or waiting to retry), and one reconcile() turns the
// difference into a start, a stop or a restart. Every event only changes
// what is wanted or reports an outcome; each start carries a generation so
// that an outcome that arrives late can be told apart.
//
// Rules kept from the controller that used to do this: a failed start or a
// stream that stops by itself is retried 2 s later, at most 30 times in a row
// (a successful start or a preset application on a new monitor resets the
// count; a hello or a preset change still tries once after that); a
// successful start logs "Tavelo: tangkapan berjalan" and asks for a keyframe;
// a failed one logs "Tavelo: tangkapan gagal: " with the error. The capture
// size and the encoder always change together: a new stream size makes a new
// encoder at once and restarts capture at that size, also when the size
// arrives while a start is under way.
//
// Queue: everything runs on the capture queue ("tavelo.capture"), which is
// also the capturer's frame queue; every method but create() and post()
// checks it. Other queues reach the session through post(). Ownership: the
// controller owns the session (a shared_ptr); the session owns the capturer,
// the pump and the current encoder; every callback and timer holds the
// session weakly.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/Clock.h"
#include "base/DispatchQueue.h"
#include "base/WorkItem.h"
#include "control/FramePump.h"
#include "media/EncodedFrame.h"
#include "platform/Capture.h"
#include "platform/Compression.h"

namespace tavelo {

class Capturer;

class CaptureSession : public std::enable_shared_from_this<CaptureSession> {
 public:
  enum class Phase { idle, starting, running, waitingToRetry };

  static constexpr double retryDelay = 2.0;
  // Retries scheduled in a row, without a successful start, before giving up.
  static constexpr int maxRetries = 30;
  static constexpr double pumpInterval = 0.05;

  // What the session needs from the rest of the system.
  struct Links {
    // A phone is connected. Called on the capture queue.
    std::function<bool()> hasClient;
    // An encoded frame for the phone. Called on the compressor's output thread.
    std::function<void(EncodedFrame)> send;
    // The stream size changed; called on the capture queue after the new
    // encoder is in place and before it encodes anything.
    std::function<void(int64_t width, int64_t height)> streamSizeChanged;
    // Each submitted frame's outcome (see H264Encoder::onEncodeResult).
    // Called on the compressor's output thread.
    std::function<void(bool encoded, platform::Status status)> encodeResult;
  };

  static std::shared_ptr<CaptureSession> create(DispatchQueuePtr queue,
                                                std::shared_ptr<platform::ScreenCapture> capture,
                                                std::shared_ptr<platform::Compressor> compressor,
                                                const Clock& clock, int64_t fps, int64_t bitrate,
                                                Links links);
  ~CaptureSession();
  CaptureSession(const CaptureSession&) = delete;
  CaptureSession& operator=(const CaptureSession&) = delete;

  // Any thread: runs `fn` on the capture queue while the session lives.
  void post(std::function<void(CaptureSession&)> fn);
  // Any thread: starts the pump's 50 ms timer and takes the capturer's
  // frames. Nothing is captured before a display is wanted.
  void start();

  // ---- what is wanted (capture queue) ----
  // The monitor to capture; 0 for none (capture stops, the newest frame goes).
  void setDisplay(uint32_t displayID);
  // A new encoder at this size, and capture at it.
  void setStreamSize(int64_t width, int64_t height);
  void setPaused(bool paused);
  void setPermitted(bool permitted);
  // Capture again (the monitor's mode changed). `resetRetries` for the
  // preset application on a new monitor, which gives capture a fresh count.
  void restart(bool resetRetries);
  // Capture should run: start it now if it does not (even after giving up),
  // leaving a running one alone.
  void kick();

  // ---- the pump's inputs (capture queue) ----
  void requestKeyframe();
  // A connection has just taken the link: it gets a keyframe of the newest
  // picture at once, hello or not, still screen or not. The frames still in
  // flight went to the connection before it and will never be acknowledged.
  void connectionTaken();
  void frameAcknowledged();
  void frameDropped(bool needsKeyframe);

  // ---- read access (capture queue) ----
  Phase phase() const;
  // Retries scheduled since the last successful start.
  int retries() const;
  uint64_t generation() const;
  int inFlight() const;
  int64_t streamWidth() const;
  int64_t streamHeight() const;
  // Any thread.
  Capturer& capturer() const { return *capturer_; }

 private:
  struct Config {
    uint32_t displayID = 0;
    int64_t width = 0;
    int64_t height = 0;
    bool operator==(const Config&) const = default;
  };

  CaptureSession(DispatchQueuePtr queue, std::shared_ptr<platform::ScreenCapture> capture,
                 std::shared_ptr<platform::Compressor> compressor, const Clock& clock, int64_t fps,
                 int64_t bitrate, Links links);
  bool wantsCapture() const;
  void reconcile();
  void beginStart();
  void startFinished(uint64_t generation, std::optional<platform::CaptureError> error);
  void streamStopped();
  void scheduleRetry();
  void retryFired(uint64_t generation);
  void cancelRetry();
  void stopCapture();

  const DispatchQueuePtr queue_;
  const std::shared_ptr<Capturer> capturer_;
  const std::shared_ptr<platform::Compressor> compressor_;
  const Clock& clock_;
  const int64_t fps_;
  const int64_t bitrate_;
  const Links links_;
  FramePump pump_;
  std::shared_ptr<RepeatingTimer> pumpTimer_;

  // Wanted.
  Config wanted_;
  bool paused_ = false;
  bool permitted_ = true;
  bool restartWanted_ = false;  // a restart asked for and not yet begun
  bool kickWanted_ = false;     // one start asked for, even after giving up
  // Actual.
  Phase phase_ = Phase::idle;
  Config started_;  // what the current start or stream was asked for
  uint64_t generation_ = 0;
  int retries_ = 0;
  bool gaveUp_ = false;
  WorkItemPtr retry_;
};

const char* phaseName(CaptureSession::Phase phase);

}  // namespace tavelo
