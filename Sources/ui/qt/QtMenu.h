#pragma once
// Puts a menu model on screen as a QMenu and keeps it current: titles,
// enabled states, check marks, key equivalents and submenus follow every
// change of the model at once (the model notifies after it has stored the
// change). Choosing an entry calls `perform` with the model's item; the
// renderer never acts on its own.
//
// A key equivalent is one lower-case letter used with the platform's command
// modifier, which on Linux is Ctrl ("q" -> Ctrl+Q). An item that carries a
// preset key, or that is checked, is drawn checkable.
//
// GUI thread only. The QMenu belongs to this object, which is a QObject so
// that a window can own it; the model is shared.

#include <QAction>
#include <QMenu>
#include <QObject>
#include <functional>
#include <memory>
#include <vector>

#include "ui/MenuModel.h"

namespace tavelo {

class QtMenu final : public QObject {
 public:
  using Perform = std::function<void(const MenuItemPtr& item)>;

  QtMenu(MenuPtr model, Perform perform, QObject* parent = nullptr);
  ~QtMenu() override;

  QMenu* menu() const { return menu_.get(); }
  const MenuPtr& model() const { return model_; }

  // Brings the QMenu in line with the model (runs on every change).
  void sync();

  // The QAction standing for `item`, or null. For tests and for callers that
  // place an entry elsewhere.
  QAction* actionFor(const MenuItem* item) const;

 private:
  struct Entry {
    MenuItemPtr item;
    QAction* action;              // owned by menu_
    std::unique_ptr<QtMenu> sub;  // for an item with a submenu
    MenuPtr subModel;
  };
  QtMenu(MenuPtr model, Perform perform, bool subscribe);
  void rebuild();
  void update(Entry& entry);

  MenuPtr model_;
  Perform perform_;
  std::unique_ptr<QMenu> menu_;
  std::vector<Entry> entries_;
  int token_ = 0;
};

// Ctrl plus the letter; empty for an empty key.
QKeySequence keySequenceFor(const std::string& keyEquivalent);

// A title with Qt's mnemonic marker '&' doubled, so it shows as typed.
QString menuText(const std::string& title);

}  // namespace tavelo
