/*
 * Implements displays, capture and events so that callers need no null checks on a desktop without
 * a backend. Direct calls fail or come back empty at once, while capture answers through
 * completions queued on the bundle's task queue. That queue is handed from fillUnserved to the
 * capture object and on to each stream it makes.
 */
#include "platform/desktop/UnservedDesktop.h"

#include "platform/common/GrantedPermissions.h"

namespace tavelo::platform {
namespace {

constexpr const char* kDomain = "Tavelo";
constexpr const char* kNoDesktop = "Desktop ini belum didukung";
constexpr double kDefaultDoubleClick = 0.4;

class UnservedDisplays final : public Displays {
 public:
  std::unique_ptr<VirtualDisplay> createVirtualDisplay(const VirtualDisplayDescriptor&) override {
    return nullptr;
  }
  std::optional<std::vector<DisplayMode>> copyAllDisplayModes(uint32_t) override {
    return std::nullopt;
  }
  // Nonzero is failure, the same -1 MutterDisplays gives for an id it does not know.
  int32_t setDisplayMode(uint32_t, const DisplayMode&) override { return -1; }
  Rect bounds(uint32_t) override { return {}; }
};

// Never made for a listed display (none is listed), but it keeps the
// interface's promises if asked: starting fails, stopping succeeds.
class UnservedStream final : public CaptureStream {
 public:
  explicit UnservedStream(DispatchQueuePtr tasks) : tasks_(std::move(tasks)) {}
  // No error here, though the handler is dropped: the failure is reported by startCapture, and no
  // frame ever comes.
  std::optional<CaptureError> addStreamOutput(CaptureFrameHandler, DispatchQueuePtr) override {
    return std::nullopt;
  }
  void startCapture(CaptureCompletion completion) override {
    // The completion moves into the task, so it outlives this call and runs after it is queued,
    // not inside it.
    tasks_->async([completion = std::move(completion)] {
      completion(CaptureError{kDomain, 1, kNoDesktop});
    });
  }
  void stopCapture(CaptureCompletion completion) override {
    tasks_->async([completion = std::move(completion)] { completion(std::nullopt); });
  }

 private:
  DispatchQueuePtr tasks_;
};

class UnservedCapture final : public ScreenCapture {
 public:
  explicit UnservedCapture(DispatchQueuePtr tasks) : tasks_(std::move(tasks)) {}
  void getShareableContent(
      std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion)
      override {
    // An empty list without an error: the caller sees a listing that succeeded and found nothing.
    tasks_->async(
        [completion = std::move(completion)] { completion(ShareableContent{}, std::nullopt); });
  }
  // The stop handler is dropped: a stream that never starts has no later end to report.
  CaptureStreamPtr makeStream(const CaptureDisplay&, const StreamConfiguration&,
                              CaptureStopHandler) override {
    return std::make_shared<UnservedStream>(tasks_);
  }
  std::string serviceName() const override { return "desktop ini"; }

 private:
  DispatchQueuePtr tasks_;
};

class UnservedEvents final : public Events {
 public:
  bool postMouse(MouseEventType, Point, MouseButton, std::optional<int64_t>) override {
    return false;
  }
  bool postScroll(int32_t, int32_t) override { return false; }
  std::optional<Point> cursorLocation() override { return std::nullopt; }
  double doubleClickInterval() override { return kDefaultDoubleClick; }
};

}  // namespace

void fillUnserved(Platform& p) {
  p.displays = std::make_shared<UnservedDisplays>();
  // The queue pointer is copied now, so replacing `p.taskQueue` afterwards would not reach this
  // object.
  p.capture = std::make_shared<UnservedCapture>(p.taskQueue);
  p.events = std::make_shared<UnservedEvents>();
  p.permissions = std::make_shared<GrantedPermissions>(
      "Dukungan desktop", "Belum ada untuk desktop ini", "Belum ada untuk desktop ini");
}

}  // namespace tavelo::platform
