#pragma once
// The application job of the platform layer: the application object that
// runs the event loop, and the delegate answers it asks the controller for.
// Main thread only. The application holds its delegate weakly.

#include <memory>

namespace tavelo::platform {

class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  // Once, when the event loop has started.
  virtual void applicationDidFinishLaunching() = 0;
  // The user activated the running application again (its icon, or a second
  // launch); true when the delegate handled it.
  virtual bool applicationShouldHandleReopen(bool hasVisibleWindows) = 0;
  // Whether closing the last window ends the program.
  virtual bool applicationShouldTerminateAfterLastWindowClosed() = 0;
  // Once, just before the process ends by terminate().
  virtual void applicationWillTerminate() = 0;
};

class Application {
 public:
  virtual ~Application() = default;
  virtual void setDelegate(std::weak_ptr<ApplicationDelegate> delegate) = 0;
  // Ends the program: tells the delegate applicationWillTerminate, then ends
  // the event loop. Later calls do nothing.
  virtual void terminate() = 0;
  // Brings the application to the front even if another one is active.
  virtual void activate() = 0;
  // Hides every window of the application.
  virtual void hide() = 0;
};

}  // namespace tavelo::platform
