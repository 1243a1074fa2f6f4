#include "ui/qt/QtMainMenu.h"

#include <QApplication>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <memory>
#include <vector>

#include "ui/qt/Icons.h"

#ifndef TAVELO_VERSION
#define TAVELO_VERSION "0.0.0"
#endif

namespace tavelo {

namespace {

// The windows menu lists the open windows below its own entries, as the
// platform's windows menu does: refreshed each time it opens, the active one
// checked, choosing one brings it forward.
void listWindowsIn(QMenu* menu) {
  auto listed = std::make_shared<std::vector<QPointer<QAction>>>();
  QObject::connect(menu, &QMenu::aboutToShow, menu, [menu, listed] {
    for (auto& action : *listed)
      if (action) {
        menu->removeAction(action);
        delete action;
      }
    listed->clear();
    std::vector<QWidget*> windows;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->isWindow() && w->isVisible() && !w->windowTitle().isEmpty() &&
          !qobject_cast<QMenu*>(w))
        windows.push_back(w);
    if (windows.empty()) return;
    listed->push_back(menu->addSeparator());
    for (QWidget* w : windows) {
      QAction* action = menu->addAction(w->windowTitle());
      action->setCheckable(true);
      action->setChecked(w == QApplication::activeWindow());
      QObject::connect(action, &QAction::triggered, w, [w] {
        if (w->isMinimized()) w->showNormal();
        w->raise();
        w->activateWindow();
      });
      listed->push_back(action);
    }
  });
}

}  // namespace

void installMainMenu(const MainMenuModel& model, QMainWindow& window, QtMenu::Perform perform) {
  if (!model.mainMenu) return;
  QMenuBar* bar = window.menuBar();
  for (const auto& item : model.mainMenu->items()) {
    if (!item->submenu()) continue;
    auto* menu = new QtMenu(item->submenu(), perform, &window);
    QString title = menuText(item->title());
    if (title.isEmpty()) title = menuText(item->submenu()->title());
    if (title.isEmpty()) title = QStringLiteral("Tavelo");
    menu->menu()->setTitle(title);
    menu->menu()->setObjectName(QStringLiteral("mainMenu_") + title);
    bar->addMenu(menu->menu());
    if (item->submenu() == model.windowsMenu) listWindowsIn(menu->menu());
  }
}

bool performResponderAction(const std::string& action, QWidget* keyWindow,
                            const ResponderActions& actions) {
  namespace a = menu_action;
  auto call = [](const std::function<void()>& fn) {
    if (fn) fn();
    return true;
  };
  if (action == a::about) return call(actions.about);
  if (action == a::hide) return call(actions.hide);
  if (action == a::terminate) return call(actions.terminate);
  if (action == a::performClose) {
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
