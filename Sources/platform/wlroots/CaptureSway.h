#pragma once
// Screen capture on wlroots compositors: the displays are this backend's own
// outputs (SwayDisplays::capturable), and a stream of one of them runs a
// thread of its own on a Wayland connection of its own that asks
// zwlr_screencopy_manager_v1 for one frame after another with
// copy_with_damage: the compositor answers only once something on the
// output was drawn, with the damaged rectangles, so a still screen costs
// nothing and sends no frame. The cursor is drawn in (overlay_cursor). Each
// picture (shared memory, XRGB8888 as wlroots hands it out) is converted to
// NV12 at the configured size into a pool of reused buffers, only the rows
// the damage and the pool's history need. The next frame is asked for no
// sooner than the minimum frame interval allows and only while fewer than
// queueDepth samples wait: the damage meanwhile adds up in the compositor,
// so the last change always arrives.
//
// A stream whose output went away, or whose connection broke, reports it
// through the stop handler, posted to the task queue (never on the stream's
// own thread, which the last owner would then have to join).
//
// Listing, start and stop complete on one shared task queue. Any thread.

#include <memory>
#include <mutex>
#include <thread>

#include "platform/Capture.h"

namespace tavelo::platform::wlroots {

class SwayDisplays;

class SwayScreenCapture final : public ScreenCapture {
 public:
  // `waylandDisplay` empty: the session's (WAYLAND_DISPLAY).
  explicit SwayScreenCapture(std::shared_ptr<SwayDisplays> displays,
                             std::string waylandDisplay = {}, int converterThreads = 4);

  void getShareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion)
      override;
  CaptureStreamPtr makeStream(const CaptureDisplay& display,
                              const StreamConfiguration& configuration,
                              CaptureStopHandler onStop) override;
  std::string serviceName() const override { return "wlroots screencopy"; }

 private:
  std::shared_ptr<SwayDisplays> displays_;
  std::string waylandDisplay_;
  int converterThreads_;
  DispatchQueuePtr tasks_;
};

class SwayCaptureStream final : public CaptureStream,
                                public std::enable_shared_from_this<SwayCaptureStream> {
 public:
  SwayCaptureStream(std::shared_ptr<SwayDisplays> displays, std::string waylandDisplay,
                    CaptureDisplay display, StreamConfiguration configuration,
                    CaptureStopHandler onStop, DispatchQueuePtr tasks, int converterThreads);
  ~SwayCaptureStream() override;

  std::optional<CaptureError> addStreamOutput(CaptureFrameHandler handler,
                                              DispatchQueuePtr queue) override;
  void startCapture(CaptureCompletion completion) override;
  void stopCapture(CaptureCompletion completion) override;

 private:
  struct Loop;
  std::optional<CaptureError> begin();
  void end();

  std::shared_ptr<SwayDisplays> displays_;
  std::string waylandDisplay_;
  CaptureDisplay display_;
  StreamConfiguration configuration_;
  CaptureStopHandler onStop_;
  DispatchQueuePtr tasks_;
  int converterThreads_;

  std::mutex mutex_;
  CaptureFrameHandler handler_;
  DispatchQueuePtr queue_;
  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace tavelo::platform::wlroots
