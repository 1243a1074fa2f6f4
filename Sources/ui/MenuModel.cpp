/*
 * Builds the menu trees and passes each edit up through them. A setter stores its value, then
 * calls changed(), which notifies the node's own observers and climbs the weak back links, item to
 * menu to parent item, until a link is empty. addItem and setSubmenu keep the owning pointers and
 * these links in step, and the climb depends on that. The builders use the same setters, so
 * editing an attached menu notifies its observers at each step.
 */
#include "ui/MenuModel.h"

#include <algorithm>

namespace tavelo {

int MenuObservers::subscribe(Observer observer) {
  // Each list counts its own tokens from 1, so a token is valid only with the object that issued
  // it.
  int token = nextToken_++;
  observers_.emplace(token, std::move(observer));
  return token;
}

void MenuObservers::unsubscribe(int token) { observers_.erase(token); }

void MenuObservers::notify() const {
  // A removal during a round takes effect from the next one, because this round runs from the
  // copy. Map order makes the calls follow the order of subscription.
  auto observers = observers_;
  for (auto& [token, observer] : observers) observer();
}

// ---- MenuItem ----

MenuItemPtr MenuItem::make(std::string title, std::string action, std::string keyEquivalent,
                           MenuTarget target) {
  // The constructor is private, which rules out make_shared. A shared_ptr must own the item before
  // weak_from_this() can give a usable link.
  auto item = MenuItemPtr(new MenuItem());
  item->title_ = std::move(title);
  item->action_ = std::move(action);
  item->keyEquivalent_ = std::move(keyEquivalent);
  item->target_ = target;
  return item;
}

MenuItemPtr MenuItem::separator() {
  auto item = MenuItemPtr(new MenuItem());
  item->separator_ = true;
  return item;
}

void MenuItem::changed() {
  observers_.notify();
  if (auto menu = menu_.lock()) menu->changed();
}

void MenuItem::setTitle(std::string title) {
  title_ = std::move(title);
  changed();
}

void MenuItem::setAction(std::string action, MenuTarget target) {
  action_ = std::move(action);
  target_ = target;
  changed();
}

void MenuItem::setKeyEquivalent(std::string key) {
  keyEquivalent_ = std::move(key);
  changed();
}

void MenuItem::setEnabled(bool enabled) {
  enabled_ = enabled;
  changed();
}

void MenuItem::setChecked(bool checked) {
  checked_ = checked;
  changed();
}

void MenuItem::setCheckable(bool checkable) {
  checkable_ = checkable;
  changed();
}

void MenuItem::setRepresentedObject(std::optional<std::string> object) {
  representedObject_ = std::move(object);
  changed();
}

void MenuItem::setSubmenu(MenuPtr submenu) {
  // Clearing the old link first also covers passing the same menu again: the lookup below then
  // finds no previous item, and the link is set anew.
  if (submenu_) submenu_->supermenuItem_.reset();
  if (submenu) {
    // A menu hangs under one item only: take it from its previous one.
    if (auto previous = submenu->supermenuItem_.lock(); previous && previous.get() != this) {
      previous->submenu_.reset();
      // The previous item may sit in another tree, whose observers would not hear of the loss
      // through this item's own changed().
      previous->changed();
    }
    submenu->supermenuItem_ = weak_from_this();
  }
  submenu_ = std::move(submenu);
  changed();
}

// ---- Menu ----

MenuPtr Menu::make(std::string title) { return MenuPtr(new Menu(std::move(title))); }

void Menu::changed() {
  observers_.notify();
  if (auto item = supermenuItem_.lock()) item->changed();
}

void Menu::detach(const MenuItem* item) {
  // Drops only this menu's owning pointer. The caller must hold its own reference to the item and
  // set menu_ afterwards.
  std::erase_if(items_, [item](const MenuItemPtr& p) { return p.get() == item; });
}

MenuItemPtr Menu::addItem(MenuItemPtr item) {
  if (auto previous = item->menu_.lock()) {
    previous->detach(item.get());
    // Adding an item to the menu it is already in moves it to the end with a single notification:
    // A, B, C becomes B, C, A.
    if (previous.get() != this) previous->changed();
  }
  item->menu_ = weak_from_this();
  items_.push_back(item);
  changed();
  return item;
}

void Menu::removeAllItems() {
  // Items kept alive by other owners must lose their link, or later edits to them would still
  // notify this menu.
  for (auto& item : items_) item->menu_.reset();
  items_.clear();
  changed();
}

// ---- StatusItemModel ----

StatusItemModel::~StatusItemModel() {
  // The menu is shared and may outlive this object, while its subscription captures this.
  if (menu_) menu_->unsubscribe(menuToken_);
}

void StatusItemModel::setAppearsDisabled(bool disabled) {
  appearsDisabled_ = disabled;
  observers_.notify();
}

void StatusItemModel::setMenu(MenuPtr menu) {
  // menuToken_ belongs to the old menu, so it has to be used before menu_ is replaced.
  if (menu_) menu_->unsubscribe(menuToken_);
  menu_ = std::move(menu);
  if (menu_) menuToken_ = menu_->subscribe([this] { observers_.notify(); });
  observers_.notify();
}

// ---- Builders ----

MenuItemPtr makeStatusLine() {
  auto item = MenuItem::make("Memulai…");
  item->setEnabled(false);
  return item;
}

MenuItemPtr makePauseItem() { return MenuItem::make("Hentikan"); }

MenuPtr buildStatusMenu(const MenuItemPtr& statusLine, const MenuItemPtr& pauseItem,
                        const MenuPtr& presetMenu, bool permissionPages) {
  namespace a = menu_action;
  auto menu = Menu::make();
  statusLine->setEnabled(false);
  menu->addItem(statusLine);
  menu->addItem(MenuItem::make("Buka jendela Tavelo", a::showWindow));
  pauseItem->setAction(a::togglePause);
  menu->addItem(pauseItem);
  menu->addItem(MenuItem::separator());
  auto sizes = MenuItem::make("Ukuran tampilan");
  sizes->setSubmenu(presetMenu);
  menu->addItem(sizes);
  menu->addItem(MenuItem::make("Segarkan gambar", a::refreshImage));
  menu->addItem(MenuItem::make("Atur posisi monitor…", a::openDisplays));
  if (permissionPages) {
    menu->addItem(MenuItem::separator());
    menu->addItem(MenuItem::make("Izin Perekaman Layar…", a::openScreenPerm));
    menu->addItem(MenuItem::make("Izin Aksesibilitas…", a::openAXPerm));
  }
  menu->addItem(MenuItem::separator());
  menu->addItem(MenuItem::make("Keluar Tavelo", a::quit));
  return menu;
}

void fillPresetMenu(Menu& menu, const std::vector<PresetEntry>& presets) {
  for (const auto& preset : presets) {
    auto item = MenuItem::make(preset.title, menu_action::pickPreset);
    item->setRepresentedObject(preset.key);
    menu.addItem(item);
  }
}

void retitlePresets(Menu& menu, const std::vector<PresetEntry>& presets) {
  for (const auto& item : menu.items()) {
    const auto& key = item->representedObject();
    if (!key) continue;
    auto match = std::find_if(presets.begin(), presets.end(),
                              [&](const PresetEntry& p) { return p.key == *key; });
    if (match != presets.end()) item->setTitle(match->title);
  }
}

void checkPreset(Menu& menu, const std::string& key) {
  for (const auto& item : menu.items()) {
    const auto& object = item->representedObject();
    // Each call notifies even when the check stays the same, so a menu of three items sends three
    // notifications.
    item->setChecked(object.has_value() && *object == key);
  }
}

MenuItemPtr findItem(const Menu& menu, const std::string& action) {
  // A separator's action is empty, so without the first test a search for an empty action could
  // return one.
  for (const auto& item : menu.items())
    if (!item->isSeparator() && item->action() == action) return item;
  return nullptr;
}

MainMenuModel buildMainMenuModel() {
  namespace a = menu_action;
  MainMenuModel model;

  auto appMenu = Menu::make("Tavelo");
  model.pauseItem = appMenu->addItem(MenuItem::make("Hentikan", a::togglePause));
  appMenu->addItem(MenuItem::separator());
  // A separate menu from the tray's, since attaching one menu in both places would take it away
  // from the first.
  model.presetMenu = Menu::make();
  auto sizes = appMenu->addItem(MenuItem::make("Ukuran tampilan"));
  sizes->setSubmenu(model.presetMenu);
  model.launchAtLogin =
      appMenu->addItem(MenuItem::make("Buka Tavelo saat login", a::toggleLaunchAtLogin));
  model.launchAtLogin->setCheckable(true);
  appMenu->addItem(MenuItem::separator());
  appMenu->addItem(MenuItem::make("Keluar", a::quit, "q"));

  auto helpMenu = Menu::make("Bantuan");
  helpMenu->addItem(MenuItem::make("Tentang Tavelo", a::about, {}, MenuTarget::firstResponder));

  model.mainMenu = Menu::make();
  for (const auto& menu : {appMenu, helpMenu}) {
    auto top = MenuItem::make(menu->title());
    top->setSubmenu(menu);
    model.mainMenu->addItem(top);
  }
  return model;
}

}  // namespace tavelo
