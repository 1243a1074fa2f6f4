#pragma once
// The application object on Qt: it runs nothing itself (the QApplication's
// event loop does) but speaks for it to the delegate. launch() has the
// delegate told applicationDidFinishLaunching once the loop runs; reopen()
// asks it to handle a reopen (a second launch); terminate() tells it
// applicationWillTerminate, once, and then ends the loop. If the loop is
// ended some other way (the desktop session closing), the delegate is told
// all the same before the loop returns.
//
// The last window closing ends the program only when the delegate says so.
//
// Main thread only. Create after the QApplication; the delegate is held
// weakly.

#include <QObject>
#include <functional>
#include <memory>

#include "platform/Application.h"

namespace tavelo {

class QtApplication final : public platform::Application {
 public:
  QtApplication();
  ~QtApplication() override;

  void setDelegate(std::weak_ptr<platform::ApplicationDelegate> delegate) override;
  void terminate() override;
  void activate() override;
  void hide() override;

  // Posts the launch notification to the event loop's first turn.
  void launch();
  // A reopen request: the delegate's answer (false without a delegate).
  bool reopen();

  bool terminated() const { return terminated_; }

 private:
  void willTerminate();
  std::weak_ptr<platform::ApplicationDelegate> delegate_;
  std::unique_ptr<QObject> context_;
  bool terminated_ = false;
  bool launched_ = false;
};

}  // namespace tavelo
