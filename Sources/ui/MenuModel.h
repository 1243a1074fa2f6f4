#pragma once
// Menus as plain data: the status-bar item with its menu, the preset submenu
// and the application's main menu. The controller builds and edits them; the
// Qt layer renders them and sends an item's action name back to the
// controller (or, for first-responder actions, to the focused window).
// Main thread only; no lock.
//
// Ownership: a Menu owns its items (shared_ptr), an item owns its submenu.
// Back references (item -> menu, submenu -> item) are weak, so a tree is freed
// when its root is released. Callers may keep shared_ptrs to single items (the
// controller keeps `statusLine` and `pauseItem`) and retitle them later.
//
// Change notification: every setter notifies the item's own observers, then
// the observers of each menu above it, up to the root (so a renderer may
// subscribe to single items, to a whole tree, or to both). Observers run
// inside the setter and must not edit the model themselves.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tavelo {

class Menu;
class MenuItem;
using MenuPtr = std::shared_ptr<Menu>;
using MenuItemPtr = std::shared_ptr<MenuItem>;

// Who receives an item's action: the controller, or the window that has the
// focus (the about box).
enum class MenuTarget { controller, firstResponder };

// The action names the controller answers. "pickPreset:" takes the chosen item.
namespace menu_action {
inline constexpr const char* showWindow = "showWindow";
inline constexpr const char* togglePause = "togglePause";
inline constexpr const char* pickPreset = "pickPreset:";
inline constexpr const char* refreshImage = "refreshImage";
inline constexpr const char* openDisplays = "openDisplays";
inline constexpr const char* openScreenPerm = "openScreenPerm";
inline constexpr const char* openAXPerm = "openAXPerm";
inline constexpr const char* quit = "quit";
inline constexpr const char* toggleLaunchAtLogin = "toggleLaunchAtLogin";
// Sent to the first responder.
inline constexpr const char* about = "orderFrontStandardAboutPanel:";
inline constexpr const char* hide = "hide:";
inline constexpr const char* terminate = "terminate:";
inline constexpr const char* performClose = "performClose:";
inline constexpr const char* performMiniaturize = "performMiniaturize:";
}  // namespace menu_action

// Keeps observers keyed by token; notifying works on a copy so that an
// observer may unsubscribe itself.
class MenuObservers {
 public:
  using Observer = std::function<void()>;
  int subscribe(Observer observer);
  void unsubscribe(int token);
  void notify() const;

 private:
  int nextToken_ = 1;
  std::map<int, Observer> observers_;
};

class MenuItem : public std::enable_shared_from_this<MenuItem> {
 public:
  // A plain entry. An empty action means the item does nothing when chosen.
  static MenuItemPtr make(std::string title, std::string action = {},
                          std::string keyEquivalent = {},
                          MenuTarget target = MenuTarget::controller);
  static MenuItemPtr separator();

  bool isSeparator() const { return separator_; }
  const std::string& title() const { return title_; }
  const std::string& action() const { return action_; }
  MenuTarget target() const { return target_; }
  // One lower-case letter used with the platform's command modifier, or empty.
  const std::string& keyEquivalent() const { return keyEquivalent_; }
  bool enabled() const { return enabled_; }
  bool checked() const { return checked_; }
  // Shown with a check box even while unchecked (an on/off option).
  bool checkable() const { return checkable_; }
  // The preset key of a preset item; empty for every other item.
  const std::optional<std::string>& representedObject() const { return representedObject_; }
  const MenuPtr& submenu() const { return submenu_; }
  // The menu this item is in, if any and still alive.
  MenuPtr menu() const { return menu_.lock(); }

  void setTitle(std::string title);
  void setAction(std::string action, MenuTarget target = MenuTarget::controller);
  void setKeyEquivalent(std::string key);
  void setEnabled(bool enabled);
  void setChecked(bool checked);
  void setCheckable(bool checkable);
  void setRepresentedObject(std::optional<std::string> object);
  // Replaces the submenu. A menu is the submenu of at most one item.
  void setSubmenu(MenuPtr submenu);

  int subscribe(MenuObservers::Observer observer) {
    return observers_.subscribe(std::move(observer));
  }
  void unsubscribe(int token) { observers_.unsubscribe(token); }

 private:
  friend class Menu;
  MenuItem() = default;
  void changed();

  bool separator_ = false;
  std::string title_;
  std::string action_;
  MenuTarget target_ = MenuTarget::controller;
  std::string keyEquivalent_;
  bool enabled_ = true;
  bool checked_ = false;
  bool checkable_ = false;
  std::optional<std::string> representedObject_;
  MenuPtr submenu_;
  std::weak_ptr<Menu> menu_;
  MenuObservers observers_;
};

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  static MenuPtr make(std::string title = {});

  const std::string& title() const { return title_; }
  const std::vector<MenuItemPtr>& items() const { return items_; }
  // The item whose submenu this is, if any and still alive.
  MenuItemPtr supermenuItem() const { return supermenuItem_.lock(); }

  // Appends `item` (taking it out of the menu it was in) and returns it.
  MenuItemPtr addItem(MenuItemPtr item);
  void removeAllItems();

  // Notified when the item list changes or any item below this menu changes.
  int subscribe(MenuObservers::Observer observer) {
    return observers_.subscribe(std::move(observer));
  }
  void unsubscribe(int token) { observers_.unsubscribe(token); }

 private:
  friend class MenuItem;
  explicit Menu(std::string title) : title_(std::move(title)) {}
  void changed();
  void detach(const MenuItem* item);

  std::string title_;
  std::vector<MenuItemPtr> items_;
  std::weak_ptr<MenuItem> supermenuItem_;
  MenuObservers observers_;
};

// The status-bar item: an icon (a system symbol name, drawn dimmed while it
// appears disabled) and its menu. Notifies its observers when the dimmed look
// or the menu is replaced, and whenever anything in its menu changes.
class StatusItemModel {
 public:
  StatusItemModel() = default;
  ~StatusItemModel();
  StatusItemModel(const StatusItemModel&) = delete;
  StatusItemModel& operator=(const StatusItemModel&) = delete;

  const std::string& symbolName() const { return symbolName_; }
  const std::string& accessibilityDescription() const { return accessibilityDescription_; }
  bool appearsDisabled() const { return appearsDisabled_; }
  const MenuPtr& menu() const { return menu_; }

  void setAppearsDisabled(bool disabled);
  void setMenu(MenuPtr menu);

  int subscribe(MenuObservers::Observer observer) {
    return observers_.subscribe(std::move(observer));
  }
  void unsubscribe(int token) { observers_.unsubscribe(token); }

 private:
  std::string symbolName_ = "rectangle.on.rectangle";
  std::string accessibilityDescription_ = "Tavelo";
  bool appearsDisabled_ = false;
  MenuPtr menu_;
  int menuToken_ = 0;
  MenuObservers observers_;
};

// ---- Builders: the controller's menu operations reduced to data. ----

// One preset as the menu shows it: its key ("besar", "seimbang", "luas") and
// its title ("Seimbang (1560×720)").
struct PresetEntry {
  std::string key;
  std::string title;
};

// The controller's first entry: "Memulai…", no action, disabled.
MenuItemPtr makeStatusLine();
// The pause entry as the controller creates it: "Hentikan", no action yet.
MenuItemPtr makePauseItem();

// The status-bar menu's twelve entries in order. Gives `pauseItem` its action
// "togglePause", disables `statusLine` and attaches `presetMenu` under
// "Ukuran tampilan". Fill `presetMenu` first. Without `permissionPages` (a
// platform with no settings pages for the grants) the two permission entries
// and their separator are left out: nine entries. No entry has a key
// equivalent: a tray menu has no focus for a shortcut to reach it by.
MenuPtr buildStatusMenu(const MenuItemPtr& statusLine, const MenuItemPtr& pauseItem,
                        const MenuPtr& presetMenu, bool permissionPages = true);

// Appends one item per preset, in order: its title, action "pickPreset:", no
// key equivalent, the key as represented object.
void fillPresetMenu(Menu& menu, const std::vector<PresetEntry>& presets);

// Retitles every item whose represented object is one of the presets' keys;
// other items keep their titles.
void retitlePresets(Menu& menu, const std::vector<PresetEntry>& presets);

// Checks the items whose represented object equals `key`, unchecks the rest.
void checkPreset(Menu& menu, const std::string& key);

// The first item of `menu` (not its submenus) whose action is `action`.
MenuItemPtr findItem(const Menu& menu, const std::string& action);

// The main window's menu bar, shaped as Linux programs have it: "Tavelo"
// (pause, the presets, "Buka Tavelo saat login", "Keluar" Ctrl+Q) and
// "Bantuan" ("Tentang Tavelo"). The window's own title bar closes and
// minimises it; there is no application to hide.
struct MainMenuModel {
  MenuPtr mainMenu;
  // "Hentikan" or "Mulai lagi", retitled by the controller like the tray's.
  MenuItemPtr pauseItem;
  // Under "Ukuran tampilan"; empty until the controller fills it like the
  // tray's preset menu.
  MenuPtr presetMenu;
  // "Buka Tavelo saat login", an on/off entry whose check the controller keeps.
  MenuItemPtr launchAtLogin;
};
MainMenuModel buildMainMenuModel();

}  // namespace tavelo
