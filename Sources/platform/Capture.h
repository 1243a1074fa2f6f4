#pragma once
// Screen capture as the capturer sees it: list the displays, make a stream of
// one display with a configuration, register for its frames on a queue,
// start and stop it. Starting, stopping and listing are asynchronous: each
// completes later, on a thread of the implementation's choosing, never on the
// caller's stack. A stream reports that it stopped by itself (with an error)
// through the stop handler given when it was made, on any thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"
#include "platform/Damage.h"
#include "platform/MediaTime.h"
#include "platform/PixelBuffer.h"

namespace tavelo::platform {

// An error as the platform reports it: domain, code and the text shown to
// people (logged as it is).
struct CaptureError {
  std::string domain;
  int64_t code = 0;
  std::string localizedDescription;
};
using CaptureCompletion = std::function<void(std::optional<CaptureError>)>;

struct CaptureDisplay {
  uint32_t displayID = 0;
  // The display's place on the desktop, in pixels.
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ShareableContent {
  std::vector<CaptureDisplay> displays;
};

// Every backend delivers NV12 pictures in BT.709 video range (the shared
// converter's form) and no sound, so neither is asked for here.
struct StreamConfiguration {
  int64_t width = 0;
  int64_t height = 0;
  MediaTime minimumFrameInterval = MediaTime::invalid();
  int queueDepth = 3;
  bool showsCursor = true;
};

// One captured picture. A stream delivers one only when the screen (or the
// cursor on it) changed: a still screen delivers nothing.
struct CapturedFrame {
  PixelBufferPtr picture;  // never null from a backend
  // Host-clock time the picture was read: the latency the phone reports runs
  // from here.
  MediaTime stamp;
  // Where, in the picture's pixels, it may differ from the frame the same
  // start of the stream delivered before it: the whole picture for the first
  // frame after a start, and wherever the backend cannot tell.
  Damage damage;
};

class CaptureStream;
using CaptureFrameHandler = std::function<void(CaptureStream& stream, const CapturedFrame& frame)>;
using CaptureStopHandler = std::function<void(CaptureStream& stream, const CaptureError& error)>;

class CaptureStream {
 public:
  virtual ~CaptureStream() = default;
  // The screen's frames go to `handler`, run on `queue` one at a time.
  // Before startCapture. An error when refused.
  virtual std::optional<CaptureError> addStreamOutput(CaptureFrameHandler handler,
                                                      DispatchQueuePtr queue) = 0;
  virtual void startCapture(CaptureCompletion completion) = 0;
  virtual void stopCapture(CaptureCompletion completion) = 0;
};
using CaptureStreamPtr = std::shared_ptr<CaptureStream>;

class ScreenCapture {
 public:
  virtual ~ScreenCapture() = default;
  virtual void getShareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)>
          completion) = 0;
  // A stream of the whole of `display`. `onStop` may be called on any thread.
  virtual CaptureStreamPtr makeStream(const CaptureDisplay& display,
                                      const StreamConfiguration& configuration,
                                      CaptureStopHandler onStop) = 0;
  // What the user knows the capturing service as, for messages such as
  // "Monitor virtual belum terlihat oleh <name>".
  virtual std::string serviceName() const { return "ScreenCaptureKit"; }
};

}  // namespace tavelo::platform
