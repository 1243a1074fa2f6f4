#include "ui/qt/MainWindowController.h"

#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include "ui/qt/Icons.h"

namespace tavelo {

MainWindowController::MainWindowController(AppState& state) : state_(state) {}

MainWindowController::~MainWindowController() = default;

void MainWindowController::create() {
  window_ = std::make_unique<QMainWindow>(
      nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint);
  window_->setObjectName(QStringLiteral("mainWindow"));
  window_->setWindowTitle(QStringLiteral("Tavelo"));
  window_->setWindowIcon(appIcon());
  // Closing hides: the default for a window without delete-on-close, stated
  // here because show() relies on it.
  window_->setAttribute(Qt::WA_DeleteOnClose, false);
  view_ = new MainView(state_, window_.get());
  window_->setCentralWidget(view_);
  if (onWindowCreated) onWindowCreated(*window_);
  // Fixed to what the content (and the menu bar, if any) needs: not
  // resizable, and the height follows the content when it changes.
  window_->layout()->setSizeConstraint(QLayout::SetFixedSize);
  window_->adjustSize();
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

void MainWindowController::show() {
  if (!window_) create();
  if (window_->isMinimized()) window_->showNormal();
  window_->show();
  window_->raise();
  window_->activateWindow();
}

}  // namespace tavelo
