#include "ui/qt/QtStatusItem.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include "ui/qt/Icons.h"

namespace tavelo {

QtStatusItem::QtStatusItem(StatusItemModel& model, QtMenu::Perform perform, QObject* parent)
    : QObject(parent), model_(model), perform_(std::move(perform)) {
  dimmed_ = model_.appearsDisabled();
  if (QSystemTrayIcon::isSystemTrayAvailable()) {
    tray_ = std::make_unique<QSystemTrayIcon>(tavelo::trayIcon(dimmed_));
    tray_->setToolTip(QString::fromStdString(model_.accessibilityDescription()));
    // A status-bar item opens its menu on a plain click as well.
    connect(tray_.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
              if (reason == QSystemTrayIcon::Trigger && menu_) menu_->menu()->popup(menuPlace());
            });
    tray_->show();
  }
  token_ = model_.subscribe([this] { sync(); });
  sync();
}

QPoint QtStatusItem::menuPlace() const {
  // At the icon, whichever monitor the pointer was last seen on: the
  // pointer's place can be a monitor away from the tray (the phone's).
  const QRect icon = tray_ ? tray_->geometry() : QRect();
  if (!icon.isValid() || icon.isEmpty()) return QCursor::pos();
  const QScreen* screen = QGuiApplication::screenAt(icon.center());
  const bool below = !screen || icon.center().y() < screen->geometry().center().y();
  const int height = menu_ ? menu_->menu()->sizeHint().height() : 0;
  return below ? icon.bottomLeft() + QPoint(0, 1) : icon.topLeft() - QPoint(0, height + 1);
}

QtStatusItem::~QtStatusItem() {
  model_.unsubscribe(token_);
  if (tray_) tray_->setContextMenu(nullptr);
}

void QtStatusItem::sync() {
  if (model_.appearsDisabled() != dimmed_) {
    dimmed_ = model_.appearsDisabled();
    if (tray_) tray_->setIcon(tavelo::trayIcon(dimmed_));
  }
  // The menu's own entries keep themselves current; only a replaced menu
  // needs a new renderer.
  if (!menu_ || menu_->model() != model_.menu()) {
    if (tray_) tray_->setContextMenu(nullptr);
    menu_.reset();
    if (model_.menu()) {
      menu_ = std::make_unique<QtMenu>(model_.menu(), perform_);
      menu_->menu()->setAccessibleName(QString::fromStdString(model_.accessibilityDescription()));
      if (tray_) tray_->setContextMenu(menu_->menu());
    }
  }
}

}  // namespace tavelo
