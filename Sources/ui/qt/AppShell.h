#pragma once
// The Qt shell around the controller: the tray item for the status-item
// model, the main window (created on the first showWindow(), with the main
// menu as its menu bar) and the routing of chosen menu entries: entries aimed
// at the controller go to `performAction`; first-responder entries are
// answered here (about box, hide, terminate, close and minimise the key
// window).
//
// The shell reads only the models it is given and acts only through
// `performAction` and the application object. Main thread only. Everything
// passed in must outlive the shell.

#include <QPointer>
#include <functional>
#include <memory>
#include <string>

#include "ui/AppState.h"
#include "ui/MenuModel.h"
#include "ui/qt/MainWindowController.h"
#include "ui/qt/QtApplication.h"
#include "ui/qt/QtStatusItem.h"

namespace tavelo {

class AppShell {
 public:
  struct Parts {
    AppState& state;
    StatusItemModel& statusItem;
    // Read when the window is created: the controller builds the main menu
    // during launch, before it first shows the window.
    std::function<const MainMenuModel&()> mainMenu;
    std::function<void(const MenuItem& item)> performAction;
    QtApplication& application;
    // Shown at the top of the window and as the tray's tooltip when set: the
    // desktop is one Tavelo cannot serve, and what it can.
    std::string notice = {};
  };

  explicit AppShell(Parts parts);
  ~AppShell();
  AppShell(const AppShell&) = delete;
  AppShell& operator=(const AppShell&) = delete;

  // The controller's way of showing the window.
  void showWindow();

  // Routes one chosen menu entry.
  void perform(const MenuItemPtr& item);

  MainWindowController& window() { return window_; }
  QtStatusItem& statusItem() { return *statusItem_; }

 private:
  void showNotice(QMainWindow& window);

  Parts parts_;
  MainWindowController window_;
  std::unique_ptr<QtStatusItem> statusItem_;
};

}  // namespace tavelo
