#include "ui/qt/MainWindowController.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>

#include "ui/qt/Icons.h"

namespace tavelo {

namespace {

// Turns the close button into minimise while `hides` says a hidden window
// could not be found again.
class CloseFilter final : public QObject {
 public:
  explicit CloseFilter(std::function<bool()> hides) : hides_(std::move(hides)) {}
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() != QEvent::Close || !hides_ || hides_()) return false;
    auto* window = static_cast<QWidget*>(watched);
    event->ignore();
    window->showMinimized();
    return true;
  }

 private:
  std::function<bool()> hides_;
};

}  // namespace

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
  closeFilter_ = std::make_unique<CloseFilter>([this] { return !closeHides || closeHides(); });
  window_->installEventFilter(closeFilter_.get());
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
