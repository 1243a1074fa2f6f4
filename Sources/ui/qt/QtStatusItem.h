#pragma once
// The status-bar item on a Linux desktop: a tray icon (QSystemTrayIcon)
// showing the status-item model's symbol, dimmed while the model appears
// disabled, with the model's menu as its menu, opened by either mouse
// button, at the icon (below it on a top panel, above it on a bottom one). The
// icon's accessible name and tooltip are the model's
// accessibility description ("Tavelo").
//
// Where the desktop has no tray, no icon is created and nothing fails: the
// menu is still kept current (the window is then the way in).
//
// GUI thread only. `model` must outlive this object.

#include <QObject>
#include <QSystemTrayIcon>
#include <memory>

#include "ui/MenuModel.h"
#include "ui/qt/QtMenu.h"

namespace tavelo {

class QtStatusItem final : public QObject {
 public:
  // `perform` receives every chosen entry of the menu.
  QtStatusItem(StatusItemModel& model, QtMenu::Perform perform, QObject* parent = nullptr);
  ~QtStatusItem() override;

  // Null where the desktop has no tray.
  QSystemTrayIcon* tray() const { return tray_.get(); }
  // Null until the model has a menu.
  QtMenu* menu() const { return menu_.get(); }
  // Whether the icon is drawn dimmed now.
  bool dimmed() const { return dimmed_; }

 private:
  void sync();
  // Where the menu opens: at the icon where the tray tells its place.
  QPoint menuPlace() const;
  StatusItemModel& model_;
  QtMenu::Perform perform_;
  std::unique_ptr<QSystemTrayIcon> tray_;
  std::unique_ptr<QtMenu> menu_;
  bool dimmed_ = false;
  int token_ = 0;
};

}  // namespace tavelo
