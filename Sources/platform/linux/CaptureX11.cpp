/*
 * Lists an X server's displays and builds capture streams for them. Listing opens a short-lived
 * connection of its own inside a task on tasks_ and hands the result to the completion there. A
 * stream shares the same queue and gets a factory for its X source instead of a finished one.
 */
#include "platform/linux/CaptureX11.h"

#include <xcb/xcb.h>

#include "base/AsioQueue.h"
#include "platform/common/CaptureStreamShell.h"
#include "platform/linux/CaptureX11Displays.h"
#include "platform/linux/CaptureX11Source.h"

namespace tavelo::platform::linux {

X11ScreenCapture::X11ScreenCapture(std::string displayName, int converterThreads)
    : displayName_(std::move(displayName)),
      converterThreads_(converterThreads),
      tasks_(AsioQueue::create("tavelo.capture.tasks")) {}

void X11ScreenCapture::getShareableContent(
    std::function<void(std::optional<ShareableContent>, std::optional<CaptureError>)> completion) {
  // The task holds a copy of the name and does not touch this object, which may be gone when it
  // runs.
  tasks_->async([name = displayName_, completion = std::move(completion)] {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(name.empty() ? nullptr : name.c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
      xcb_disconnect(c);
      completion(std::nullopt, CaptureError{"X11", 1, "Tidak bisa terhubung ke server X"});
      return;
    }
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i) xcb_screen_next(&it);
    ShareableContent content;
    // Without the screen the display name asked for, the list stays empty and the completion still
    // gets content, not an error.
    if (it.rem) content.displays = listX11Displays(c, it.data);
    xcb_disconnect(c);
    completion(std::move(content), std::nullopt);
  });
}

CaptureStreamPtr X11ScreenCapture::makeStream(const CaptureDisplay& display,
                                              const StreamConfiguration& configuration,
                                              CaptureStopHandler onStop) {
  // The factory copies the name and the display, so the stream does not depend on this object's
  // lifetime.
  return std::make_shared<CaptureStreamShell>(
      "X11", configuration, std::move(onStop), tasks_, converterThreads_,
      [name = displayName_, display] { return std::make_unique<X11CaptureSource>(name, display); });
}

}  // namespace tavelo::platform::linux
