#pragma once
// The application's one window. Created on the first show(), then kept for
// the life of the process: closing only hides it, and the next show() brings
// back the same window where it was. The window is titled "Tavelo", can be
// closed and minimised but not resized; its content is a MainView of the
// given state, and its height follows that content.
//
// A menu bar can be put on the window before it is first shown (the
// application menu on Linux lives there); the window's content keeps its
// 440-point width below it.
//
// GUI thread only. `state` must outlive the controller.

#include <QMainWindow>
#include <QPointer>
#include <functional>
#include <memory>

#include "ui/AppState.h"
#include "ui/qt/MainView.h"

namespace tavelo {

class MainWindowController {
 public:
  explicit MainWindowController(AppState& state);
  ~MainWindowController();
  MainWindowController(const MainWindowController&) = delete;
  MainWindowController& operator=(const MainWindowController&) = delete;

  // Shows the window, creating it on first use, raises it and activates it.
  void show();

  // Called once with the new window, before it is first shown: the place to
  // add its menu bar.
  std::function<void(QMainWindow& window)> onWindowCreated;

  // Absent until the first show().
  QMainWindow* window() const { return window_.get(); }
  MainView* view() const { return view_; }
  AppState& state() const { return state_; }

 private:
  void create();
  AppState& state_;
  std::unique_ptr<QMainWindow> window_;
  MainView* view_ = nullptr;  // owned by window_
};

}  // namespace tavelo
