/*
 * Builds the tray menu and the menu bar as plain models and compares them entry by entry with
 * tables of expected rows. The builders put the caller's own items into the menus, so later
 * changes to a status line, pause entry or preset menu show up in the built tree. Changes travel
 * upwards, from an item to its menu, through a submenu's holder to the root and on to the status
 * item. The last tests count those notifications and check who owns what.
 */
#include "ui/MenuModel.h"

#include <gtest/gtest.h>

#include <optional>

namespace tavelo {
namespace {

// One expected entry. A null title marks a separator, and the other fields of such a row are not
// looked at.
struct Row {
  const char* title;  // nullptr for a separator
  const char* action;
  const char* key;
  bool enabled;
  std::optional<MenuTarget> target = std::nullopt;  // when not the menu's own
};

// Compares a menu with its rows, position by position. The size check comes first and is fatal
// because the loop indexes both lists with i; it ends only this helper, and the calling test goes
// on.
void expectEntries(const Menu& menu, const std::vector<Row>& rows, MenuTarget target) {
  ASSERT_EQ(menu.items().size(), rows.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i + 1));
    const auto& item = *menu.items()[i];
    if (rows[i].title == nullptr) {
      EXPECT_TRUE(item.isSeparator());
      continue;
    }
    EXPECT_FALSE(item.isSeparator());
    EXPECT_EQ(item.title(), rows[i].title);
    EXPECT_EQ(item.action(), rows[i].action);
    EXPECT_EQ(item.keyEquivalent(), rows[i].key);
    EXPECT_EQ(item.enabled(), rows[i].enabled);
    // An entry without an action, like the status line or the holder of a submenu, has nothing to
    // send, so its target is left unchecked.
    if (!item.action().empty()) {
      EXPECT_EQ(item.target(), rows[i].target.value_or(target));
    }
  }
}

// The order matters: tests below address the filled items by position, with besar first and luas
// last.
const std::vector<PresetEntry> kDefaultPresets = {
    {"besar", "Teks besar (1170×540)"},
    {"seimbang", "Seimbang (1560×720)"},
    {"luas", "Luas, teks kecil (2340×1080)"},
};

TEST(MenuModel, StatusMenuHasTheTwelveEntriesInOrder) {
  auto statusLine = makeStatusLine();
  auto pauseItem = makePauseItem();
  EXPECT_EQ(statusLine->title(), "Memulai…");
  EXPECT_EQ(statusLine->action(), "");
  EXPECT_EQ(pauseItem->title(), "Hentikan");
  EXPECT_EQ(pauseItem->action(), "") << "the pause entry gets its action from the menu builder";

  auto presetMenu = Menu::make();
  fillPresetMenu(*presetMenu, kDefaultPresets);
  auto menu = buildStatusMenu(statusLine, pauseItem, presetMenu);

  // The pause item had an empty action a moment ago and has togglePause here, so the builder
  // writes to the item it was handed. The status line stays disabled, being text only.
  expectEntries(*menu,
                {
                    {"Memulai…", "", "", false},
                    {"Buka jendela Tavelo", "showWindow", "", true},
                    {"Hentikan", "togglePause", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Ukuran tampilan", "", "", true},
                    {"Segarkan gambar", "refreshImage", "", true},
                    {"Atur posisi monitor…", "openDisplays", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Izin Perekaman Layar…", "openScreenPerm", "", true},
                    {"Izin Aksesibilitas…", "openAXPerm", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Keluar Tavelo", "quit", "", true},
                },
                MenuTarget::controller);
  EXPECT_EQ(menu->items()[0], statusLine) << "the controller's own item, not a copy";
  EXPECT_EQ(menu->items()[2], pauseItem);
  EXPECT_EQ(menu->items()[4]->submenu(), presetMenu);
  EXPECT_EQ(presetMenu->supermenuItem(), menu->items()[4]);
}

TEST(MenuModel, WithoutPermissionPagesTheirEntriesAreLeftOut) {
  auto presetMenu = Menu::make();
  fillPresetMenu(*presetMenu, kDefaultPresets);
  // The last argument drops the two permission entries and the separator that follows them, so
  // twelve rows become nine and no two separators stand side by side.
  auto menu = buildStatusMenu(makeStatusLine(), makePauseItem(), presetMenu, false);
  expectEntries(*menu,
                {
                    {"Memulai…", "", "", false},
                    {"Buka jendela Tavelo", "showWindow", "", true},
                    {"Hentikan", "togglePause", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Ukuran tampilan", "", "", true},
                    {"Segarkan gambar", "refreshImage", "", true},
                    {"Atur posisi monitor…", "openDisplays", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Keluar Tavelo", "quit", "", true},
                },
                MenuTarget::controller);
}

TEST(MenuModel, PresetMenuCarriesKeysRetitlesAndChecks) {
  auto presetMenu = Menu::make();
  // An item without a key goes in first. Filling must append after it, giving 1 + 3 = 4 items, and
  // retitling and checking must pass over it.
  presetMenu->addItem(MenuItem::make("no key"));
  fillPresetMenu(*presetMenu, kDefaultPresets);
  ASSERT_EQ(presetMenu->items().size(), 4u);
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(kDefaultPresets[i].key);
    const auto& item = *presetMenu->items()[i + 1];
    EXPECT_EQ(item.title(), kDefaultPresets[i].title);
    EXPECT_EQ(item.action(), "pickPreset:");
    EXPECT_EQ(item.keyEquivalent(), "");
    EXPECT_EQ(item.representedObject(), kDefaultPresets[i].key);
    EXPECT_FALSE(item.checked());
  }

  // The 20:9 shape; only two presets given, so "luas" keeps its old title.
  retitlePresets(*presetMenu,
                 {{"seimbang", "Seimbang (1600×720)"}, {"besar", "Teks besar (1200×540)"}});
  // Titles are matched by key, not by position: the pairs came as seimbang, besar, while the menu
  // holds besar before seimbang.
  EXPECT_EQ(presetMenu->items()[0]->title(), "no key");
  EXPECT_EQ(presetMenu->items()[1]->title(), "Teks besar (1200×540)");
  EXPECT_EQ(presetMenu->items()[2]->title(), "Seimbang (1600×720)");
  EXPECT_EQ(presetMenu->items()[3]->title(), "Luas, teks kecil (2340×1080)");

  struct Case {
    std::string key;
    std::vector<bool> checked;
  };
  // All cases run on the same menu, so each also proves that the mark of the case before is taken
  // away. The unknown key must clear luas's successor besar and set nothing.
  for (const auto& c : std::vector<Case>{{"seimbang", {false, false, true, false}},
                                         {"luas", {false, false, false, true}},
                                         {"besar", {false, true, false, false}},
                                         {"unknown", {false, false, false, false}}}) {
    SCOPED_TRACE(c.key);
    checkPreset(*presetMenu, c.key);
    for (size_t i = 0; i < c.checked.size(); ++i)
      EXPECT_EQ(presetMenu->items()[i]->checked(), c.checked[i]) << "item " << i;
  }
}

TEST(MenuModel, MainMenuIsShapedAsLinuxProgramsHaveIt) {
  auto model = buildMainMenuModel();
  ASSERT_EQ(model.mainMenu->items().size(), 2u);
  std::vector<std::string> titles;
  for (const auto& top : model.mainMenu->items()) {
    // Fatal, since the submenus are dereferenced further down.
    ASSERT_NE(top->submenu(), nullptr);
    titles.push_back(top->title());
  }
  EXPECT_EQ(titles, (std::vector<std::string>{"Tavelo", "Bantuan"}));
  auto appMenu = model.mainMenu->items()[0]->submenu();
  expectEntries(*appMenu,
                {
                    {"Hentikan", "togglePause", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Ukuran tampilan", "", "", true},
                    {"Buka Tavelo saat login", "toggleLaunchAtLogin", "", true},
                    {nullptr, nullptr, nullptr, false},
                    {"Keluar", "quit", "q", true},
                },
                MenuTarget::controller);
  // The model hands out the very items that sit in the menu, so the controller can retitle or
  // check them without searching the tree.
  EXPECT_EQ(model.pauseItem, appMenu->items()[0]);
  EXPECT_EQ(appMenu->items()[2]->submenu(), model.presetMenu);
  EXPECT_TRUE(model.presetMenu->items().empty()) << "the controller fills it";
  EXPECT_EQ(model.launchAtLogin, appMenu->items()[3]);
  EXPECT_TRUE(model.launchAtLogin->checkable());
  EXPECT_FALSE(model.launchAtLogin->checked()) << "off until the controller says otherwise";
  // The about entry is aimed at the first responder, unlike the entries above, which go to the
  // controller.
  expectEntries(*model.mainMenu->items()[1]->submenu(),
                {{"Tentang Tavelo", "orderFrontStandardAboutPanel:", "", true}},
                MenuTarget::firstResponder);
}

TEST(MenuModel, ChangesNotifyTheItemAndEveryMenuAboveIt) {
  auto statusLine = makeStatusLine();
  auto pauseItem = makePauseItem();
  auto presetMenu = Menu::make();
  fillPresetMenu(*presetMenu, kDefaultPresets);
  auto menu = buildStatusMenu(statusLine, pauseItem, presetMenu);
  StatusItemModel statusItem;
  EXPECT_EQ(statusItem.symbolName(), "rectangle.on.rectangle");
  EXPECT_EQ(statusItem.accessibilityDescription(), "Tavelo");
  EXPECT_FALSE(statusItem.appearsDisabled());

  int itemCalls = 0, rootCalls = 0, presetCalls = 0, statusCalls = 0;
  statusLine->subscribe([&] { ++itemCalls; });
  menu->subscribe([&] { ++rootCalls; });
  presetMenu->subscribe([&] { ++presetCalls; });
  statusItem.subscribe([&] { ++statusCalls; });
  // Attaching a menu counts as a change of the status item itself, hence one call before anything
  // in the menu has changed.
  statusItem.setMenu(menu);
  EXPECT_EQ(statusCalls, 1);

  // One title change climbs three levels: the item, its menu and the status item, which goes from
  // 1 to 2. The preset menu is a sibling branch and hears nothing.
  statusLine->setTitle("Colokkan HP lewat USB");
  EXPECT_EQ(itemCalls, 1);
  EXPECT_EQ(rootCalls, 1);
  EXPECT_EQ(presetCalls, 0);
  EXPECT_EQ(statusCalls, 2);

  checkPreset(*presetMenu, "luas");  // three items change
  // Only luas gains a mark, yet there are three calls, one for each preset item. The root goes
  // from 1 to 4 and the status item from 2 to 5.
  EXPECT_EQ(presetCalls, 3);
  EXPECT_EQ(rootCalls, 4) << "a change in the submenu reaches the root";
  EXPECT_EQ(statusCalls, 5);

  // A change on the status item does not travel down, so the root stays at 4.
  statusItem.setAppearsDisabled(true);
  EXPECT_TRUE(statusItem.appearsDisabled());
  EXPECT_EQ(statusCalls, 6);
  EXPECT_EQ(rootCalls, 4);

  // A replaced menu no longer reaches the status item.
  statusItem.setMenu(Menu::make());
  EXPECT_EQ(statusCalls, 7);
  // The pause item still belongs to the old menu, whose own observer is called a fifth time, while
  // the status item, now holding another menu, stays at 7.
  pauseItem->setTitle("Mulai lagi");
  EXPECT_EQ(statusCalls, 7);
  EXPECT_EQ(rootCalls, 5);
}

TEST(MenuModel, AnItemOrMenuHasOneParentAndTreesFreeThemselves) {
  auto a = Menu::make("a");
  auto b = Menu::make("b");
  auto item = a->addItem(MenuItem::make("x"));
  b->addItem(item);
  EXPECT_TRUE(a->items().empty()) << "adding to another menu moves the item";
  EXPECT_EQ(item->menu(), b);

  auto sub = Menu::make("sub");
  auto holder1 = MenuItem::make("1");
  auto holder2 = MenuItem::make("2");
  // Giving the same submenu to a second holder takes it from the first, just as adding an item to
  // another menu moves it.
  holder1->setSubmenu(sub);
  holder2->setSubmenu(sub);
  EXPECT_EQ(holder1->submenu(), nullptr);
  EXPECT_EQ(sub->supermenuItem(), holder2);

  std::weak_ptr<Menu> weakSub = sub;
  std::weak_ptr<MenuItem> weakItem = item;
  // From here b owns holder2, which owns sub. Once the local pointers are dropped, b is the last
  // owner, and releasing it must free the whole tree. A strong pointer back to a parent would keep
  // the weak ones from expiring.
  b->addItem(holder2);
  sub.reset();
  holder2.reset();
  item.reset();
  b.reset();
  EXPECT_TRUE(weakSub.expired()) << "back references are weak: no cycle";
  EXPECT_TRUE(weakItem.expired());
}

}  // namespace
}  // namespace tavelo
