#pragma once
// The application's one window. Created on the first show(), then kept for
// the life of the process: closing only hides it, and the next show() brings
// back the same window where it was. Where nothing else could bring it back
// (`closeHides` answers false: no tray to show an icon in, as on stock
// GNOME), the close button minimises it instead, so that it stays in the
// desktop's dash, overview and task list, one click away; quitting is then
// the menu's "Keluar" (Ctrl+Q) or the window's "Keluar Tavelo". The window is titled "Tavelo", can
// be closed and minimised but not resized; its content is a MainView of the given state, and its
// height follows that content.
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
  // Asked at each close: true when a hidden window can still be reached
  // (a tray icon). Unset: closing hides.
  std::function<bool()> closeHides;

  // Absent until the first show().
  QMainWindow* window() const { return window_.get(); }
  MainView* view() const { return view_; }
  AppState& state() const { return state_; }

 private:
  void create();
  AppState& state_;
  std::unique_ptr<QObject> closeFilter_;
  std::unique_ptr<QMainWindow> window_;
  MainView* view_ = nullptr;  // owned by window_
};

}  // namespace tavelo
