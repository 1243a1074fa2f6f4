#pragma once
// The application's main menu on Linux: the main window's menu bar, built
// from the main-menu model. Each top-level item becomes a menu of the bar,
// titled by the item, else by its submenu, else by the application's name.
// The entries follow the model like any QtMenu; the bar's top level is fixed
// once installed, as the model's is.
//
// The window's content keeps its fixed width: the bar sits above it.
// GUI thread only; the menus belong to the window.

#include <QMainWindow>
#include <QWidget>
#include <functional>
#include <string>

#include "ui/MenuModel.h"
#include "ui/qt/QtMenu.h"

namespace tavelo {

void installMainMenu(const MainMenuModel& model, QMainWindow& window, QtMenu::Perform perform);

// What the first-responder actions do in this application.
struct ResponderActions {
  std::function<void()> about;      // "orderFrontStandardAboutPanel:"
  std::function<void()> hide;       // "hide:"
  std::function<void()> terminate;  // "terminate:"
};

// Runs a first-responder action: the three application ones through
// `actions`, "performClose:" and "performMiniaturize:" on `keyWindow` (the
// active window; nothing happens without one). Returns false for an action
// it does not know.
bool performResponderAction(const std::string& action, QWidget* keyWindow,
                            const ResponderActions& actions);

// The standard about box: icon, "Tavelo", the version, the subtitle. One at a
// time; showing it again raises the open one. Not modal, so the main queue
// and the status refresh run on while it is open.
void showAboutBox(QWidget* parent);

// The version shown in the about box.
QString applicationVersion();

}  // namespace tavelo
