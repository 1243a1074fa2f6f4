/*
 * Ties the tray item and the main window to the controller's callbacks. The tray and the window's
 * menu bar are both given the same perform callback, which forwards a chosen item to the
 * controller or answers it for the focused window. The window's hooks are set in the constructor,
 * before showWindow() can be called.
 */
#include "ui/qt/AppShell.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>

#include "ui/qt/QtMainMenu.h"

namespace tavelo {

// The argument has been moved from by the time window_ is built, so the state comes from parts_,
// which is declared first and therefore initialised first.
AppShell::AppShell(Parts parts) : parts_(std::move(parts)), window_(parts_.state) {
  auto perform = [this](const MenuItemPtr& item) { this->perform(item); };
  statusItem_ = std::make_unique<QtStatusItem>(parts_.statusItem, perform);
  // A hidden window is found again through the tray's menu; with no tray the
  // close button minimises.
  window_.closeHides = [this] {
    // Evaluated at each call, because a system tray can appear or vanish while the program runs.
    return statusItem_->tray() != nullptr && QSystemTrayIcon::isSystemTrayAvailable();
  };
  window_.onWindowCreated = [this, perform](QMainWindow& window) {
    if (parts_.mainMenu) installMainMenu(parts_.mainMenu(), window, perform);
    if (!parts_.notice.empty()) showNotice(window);
  };
  if (!parts_.notice.empty() && statusItem_->tray()) {
    statusItem_->tray()->setToolTip(QString::fromStdString(parts_.notice));
  }
}

// A fixed bar above the window's content, so that nothing else the window
// shows can be mistaken for working.
void AppShell::showNotice(QMainWindow& window) {
  auto* bar = new QToolBar(&window);
  bar->setObjectName(QStringLiteral("desktopNotice"));
  bar->setMovable(false);
  bar->setFloatable(false);
  auto* text = new QLabel(QString::fromStdString(parts_.notice), bar);
  text->setObjectName(QStringLiteral("desktopNoticeText"));
  text->setWordWrap(true);
  text->setMargin(8);
  bar->addWidget(text);
  window.addToolBar(Qt::TopToolBarArea, bar);
}

AppShell::~AppShell() = default;

void AppShell::showWindow() { window_.show(); }

void AppShell::perform(const MenuItemPtr& item) {
  if (item->target() == MenuTarget::controller) {
    if (parts_.performAction) parts_.performAction(*item);
    return;
  }
  QWidget* key = QApplication::activeWindow();
  // With no active window of this application, a visible main window stands in; otherwise key
  // stays null.
  if (!key && window_.window() && window_.window()->isVisible()) key = window_.window();
  ResponderActions actions;
  actions.about = [this] { showAboutBox(window_.window()); };
  actions.hide = [this] { parts_.application.hide(); };
  actions.terminate = [this] { parts_.application.terminate(); };
  performResponderAction(item->action(), key, actions);
}

}  // namespace tavelo
