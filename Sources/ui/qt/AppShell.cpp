#include "ui/qt/AppShell.h"

#include <QApplication>

#include "ui/qt/QtMainMenu.h"

namespace tavelo {

AppShell::AppShell(Parts parts) : parts_(std::move(parts)), window_(parts_.state) {
  auto perform = [this](const MenuItemPtr& item) { this->perform(item); };
  statusItem_ = std::make_unique<QtStatusItem>(parts_.statusItem, perform);
  window_.onWindowCreated = [this, perform](QMainWindow& window) {
    if (parts_.mainMenu) installMainMenu(parts_.mainMenu(), window, perform);
  };
}

AppShell::~AppShell() = default;

void AppShell::showWindow() { window_.show(); }

void AppShell::perform(const MenuItemPtr& item) {
  if (item->target() == MenuTarget::controller) {
    if (parts_.performAction) parts_.performAction(*item);
    return;
  }
  QWidget* key = QApplication::activeWindow();
  if (!key && window_.window() && window_.window()->isVisible()) key = window_.window();
  ResponderActions actions;
  actions.about = [this] { showAboutBox(window_.window()); };
  actions.hide = [this] { parts_.application.hide(); };
  actions.terminate = [this] { parts_.application.terminate(); };
  performResponderAction(item->action(), key, actions);
}

}  // namespace tavelo
