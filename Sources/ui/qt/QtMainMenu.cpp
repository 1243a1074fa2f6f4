/*
 * Builds a window's menu bar from a model, carries out actions given by name, and shows the about
 * box. Application actions go to the supplied functions, while window actions go to the top-level
 * window of the given widget.
 */
#include "ui/qt/QtMainMenu.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>

#include "ui/qt/Icons.h"

#ifndef TAVELO_VERSION
// Must be a string literal, because QStringLiteral works on the literal itself.
#define TAVELO_VERSION "0.0.0"
#endif

namespace tavelo {

void installMainMenu(const MainMenuModel& model, QMainWindow& window, QtMenu::Perform perform) {
  // Returns before menuBar(), which would create an empty bar on a window that has none.
  if (!model.mainMenu) return;
  QMenuBar* bar = window.menuBar();
  for (const auto& item : model.mainMenu->items()) {
    if (!item->submenu()) continue;
    auto* menu = new QtMenu(item->submenu(), perform, &window);
    QString title = menuText(item->title());
    if (title.isEmpty()) title = menuText(item->submenu()->title());
    if (title.isEmpty()) title = QStringLiteral("Tavelo");
    menu->menu()->setTitle(title);
    // Uses the title finally chosen, so a menu titled "File" is found as "mainMenu_File".
    menu->menu()->setObjectName(QStringLiteral("mainMenu_") + title);
    bar->addMenu(menu->menu());
  }
}

bool performResponderAction(const std::string& action, QWidget* keyWindow,
                            const ResponderActions& actions) {
  namespace a = menu_action;
  // True means the action is known, even when its function is unset and nothing runs.
  auto call = [](const std::function<void()>& fn) {
    if (fn) fn();
    return true;
  };
  if (action == a::about) return call(actions.about);
  if (action == a::hide) return call(actions.hide);
  if (action == a::terminate) return call(actions.terminate);
  if (action == a::performClose) {
    // `keyWindow` may be a child widget, so its top-level window is looked up. close() sends a
    // close event, which an event filter can still turn into something else.
    if (keyWindow) keyWindow->window()->close();
    return true;
  }
  if (action == a::performMiniaturize) {
    if (keyWindow) keyWindow->window()->showMinimized();
    return true;
  }
  return false;
}

QString applicationVersion() { return QStringLiteral(TAVELO_VERSION); }

void showAboutBox(QWidget* parent) {
  // Closing deletes the box, which clears this pointer, so the next call builds a new one. While
  // it is open, a different `parent` has no effect.
  static QPointer<QMessageBox> open;
  if (open) {
    open->show();
    open->raise();
    open->activateWindow();
    return;
  }
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setObjectName(QStringLiteral("aboutBox"));
  box->setWindowTitle(QStringLiteral("Tentang Tavelo"));
  box->setIconPixmap(appIconPixmap(64));
  box->setText(QStringLiteral("<b>Tavelo</b>"));
  box->setInformativeText(
      QStringLiteral("Versi %1\nHP Android jadi layar kedua lewat USB").arg(applicationVersion()));
  box->setStandardButtons(QMessageBox::Ok);
  box->setModal(false);
  open = box;
  box->show();
}

}  // namespace tavelo
