/*
 * Mirrors a menu model into nested QMenus, one renderer per submenu, each holding a list that
 * pairs model items with their QActions. A model change reaches the root through its single
 * subscription; sync() then rebuilds the list if the items differ, or else updates each entry in
 * place and descends into the submenus. A chosen action travels the other way, through perform_.
 */
#include "ui/qt/QtMenu.h"

#include <QPointer>

namespace tavelo {

QKeySequence keySequenceFor(const std::string& keyEquivalent) {
  if (keyEquivalent.empty()) return {};
  return QKeySequence(QStringLiteral("Ctrl+") + QString::fromStdString(keyEquivalent).toUpper());
}

// "Cut & Paste" becomes "Cut && Paste"; a single '&' would vanish and underline the next
// character.
QString menuText(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

QtMenu::QtMenu(MenuPtr model, Perform perform, QObject* parent)
    : QtMenu(std::move(model), std::move(perform), true) {
  setParent(parent);
}

QtMenu::QtMenu(MenuPtr model, Perform perform, bool subscribe)
    : model_(std::move(model)), perform_(std::move(perform)), menu_(std::make_unique<QMenu>()) {
  menu_->setTitle(menuText(model_->title()));
  // Only the root listens: a change anywhere below reaches it, and it brings
  // the whole tree in line.
  if (subscribe) token_ = model_->subscribe([this] { sync(); });
  rebuild();
}

// entries_ is destroyed before menu_, so the submenus go while the actions that show them still
// exist; each action lets go of its submenu first.
QtMenu::~QtMenu() {
  if (token_) model_->unsubscribe(token_);
  for (auto& entry : entries_)
    if (entry.sub) entry.action->setMenu(nullptr);
}

// Searches depth first. The pointer is good only until the next rebuild(), which deletes the
// actions.
QAction* QtMenu::actionFor(const MenuItem* item) const {
  for (const auto& entry : entries_) {
    if (entry.item.get() == item) return entry.action;
    if (entry.sub)
      if (QAction* found = entry.sub->actionFor(item)) return found;
  }
  return nullptr;
}

void QtMenu::rebuild() {
  for (auto& entry : entries_) {
    menu_->removeAction(entry.action);
    delete entry.action;
  }
  entries_.clear();
  for (const auto& item : model_->items()) {
    Entry entry{item, nullptr, nullptr, nullptr};
    if (item->isSeparator()) {
      entry.action = menu_->addSeparator();
    } else {
      entry.action = new QAction(menu_.get());
      menu_->addAction(entry.action);
      QObject::connect(
          entry.action, &QAction::triggered, this,
          [this, weak = std::weak_ptr<MenuItem>(item), action = QPointer<QAction>(entry.action)] {
            // The item is held weakly because it may have left the model by now. The action sits
            // in a QPointer because perform_ can change the model, and the rebuild that follows
            // deletes it.
            auto chosen = weak.lock();
            if (!chosen) return;
            if (perform_) perform_(chosen);
            // Qt flips a checkable action when it is chosen; the
            // check mark is the model's to move, so put it back
            // where the model has it (which may be unchanged).
            if (action) action->setChecked(chosen->checked());
          });
    }
    entries_.push_back(std::move(entry));
  }
  for (auto& entry : entries_) update(entry);
}

void QtMenu::update(Entry& entry) {
  const MenuItem& item = *entry.item;
  if (item.isSeparator()) return;
  QAction* action = entry.action;
  const QString text = menuText(item.title());
  if (action->text() != text) action->setText(text);
  if (action->isEnabled() != item.enabled()) action->setEnabled(item.enabled());
  // Checkable is settled before the check mark, since an action that is not checkable does not
  // read as checked.
  const bool checkable = item.checkable() || item.checked() || item.representedObject().has_value();
  if (action->isCheckable() != checkable) action->setCheckable(checkable);
  if (action->isChecked() != item.checked()) action->setChecked(item.checked());
  const QKeySequence keys = keySequenceFor(item.keyEquivalent());
  if (action->shortcut() != keys) action->setShortcut(keys);

  // Compared by pointer: another submenu model gets a new renderer, while the same model with
  // changed entries keeps its own. Submenu renderers do not subscribe, so the sync() below is how
  // changes reach them.
  if (entry.subModel != item.submenu()) {
    entry.subModel = item.submenu();
    entry.sub.reset();
    action->setMenu(nullptr);
    if (entry.subModel) {
      entry.sub.reset(new QtMenu(entry.subModel, perform_, false));
      action->setMenu(entry.sub->menu());
    }
  }
  if (entry.sub) {
    entry.sub->menu()->setTitle(text);
    entry.sub->sync();
  }
}

void QtMenu::sync() {
  const auto& items = model_->items();
  bool same = items.size() == entries_.size();
  // Identity and order both count: going from items A, B to B, A fails at index 0 and rebuilds.
  for (size_t i = 0; same && i < items.size(); ++i) same = items[i] == entries_[i].item;
  if (!same) {
    rebuild();
    return;
  }
  for (auto& entry : entries_) update(entry);
}

}  // namespace tavelo
