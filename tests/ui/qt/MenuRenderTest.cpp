/*
 * These tests check that Qt menus mirror the toolkit-independent menu model, for the tray menu and
 * for the window's menu bar. A test builds the model, lets QtStatusItem or installMainMenu render
 * it, and from then on changes only the model, reading the resulting QActions back as Seen values.
 * Choosing an entry goes the other way: the callback given to the renderer receives the model
 * item, and the tests record its action name. The last tests cover the responder actions, which
 * work on a window or call a supplied function, and the about box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QMessageBox>

#include "ui/MenuModel.h"
#include "ui/StatusRules.h"
#include "ui/qt/MainWindowController.h"
#include "ui/qt/QtMainMenu.h"
#include "ui/qt/QtStatusItem.h"
#include "ui/qt/QtTestApp.h"

namespace tavelo {
namespace {

// One rendered entry as a person sees it.
struct Seen {
  // The defaults describe a plain entry: enabled, unchecked and without a shortcut. Expected lists
  // can therefore give just a title and spell out only what differs.
  Seen(std::string t, bool e = true, bool c = false, std::string s = {})
      : title(std::move(t)), enabled(e), checked(c), shortcut(std::move(s)) {}
  std::string title;  // "-" for a separator
  bool enabled;
  bool checked;
  std::string shortcut;
  // All four members take part, so comparing two vectors checks the order and number of entries
  // along with their look.
  bool operator==(const Seen&) const = default;
};

// GoogleTest uses this to print mismatches. A disabled entry reads {Segarkan gambar disabled}, and
// one with a shortcut reads {Keluar Ctrl+Q}.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{" << s.title << (s.enabled ? "" : " disabled") << (s.checked ? " checked" : "")
            << (s.shortcut.empty() ? "" : " " + s.shortcut) << "}";
}

std::vector<Seen> seen(const QMenu* menu) {
  std::vector<Seen> out;
  for (QAction* a : menu->actions()) {
    // Separators are reduced to one fixed value, so whatever text or flags Qt gives them cannot
    // affect a comparison.
    if (a->isSeparator()) {
      out.push_back({"-", true, false, ""});
      continue;
    }
    // An entry that opens a submenu appears here by its title alone; the submenu's own entries
    // need a separate call.
    out.push_back({a->text().toStdString(), a->isEnabled(), a->isChecked(),
                   a->shortcut().toString().toStdString()});
  }
  return out;
}

// The match is on the text as currently shown, so after a retitle the new title has to be used. If
// nothing matches, the failure is recorded and null is returned.
QAction* actionTitled(const QMenu* menu, const char* title) {
  for (QAction* a : menu->actions())
    if (a->text() == QString::fromUtf8(title)) return a;
  ADD_FAILURE() << "no entry " << title;
  return nullptr;
}

// The controller's side of the status-bar menu, reduced to the model calls
// that its menu building, status refresh, preset change and pause make.
struct StatusMenuFixture : ::testing::Test {
  StatusItemModel statusItem;
  // This item and pauseItem are also part of the built menu, so setting a title through these
  // pointers changes the entry on show.
  MenuItemPtr statusLine = makeStatusLine();
  MenuItemPtr pauseItem = makePauseItem();
  MenuPtr presetMenu = Menu::make();
  std::vector<std::string> performed;
  // Built in SetUp() because the model has to be complete first. Being declared last, it is
  // destroyed first, while the performed list that its callback writes to still exists.
  std::unique_ptr<QtStatusItem> rendered;

  void SetUp() override {
    fillPresetMenu(*presetMenu, {{"besar", "Teks besar (1170×540)"},
                                 {"seimbang", "Seimbang (1560×720)"},
                                 {"luas", "Luas, teks kecil (2340×1080)"}});
    // The menu is assembled, the refresh entry disabled and the preset checked before anything is
    // rendered. The first rendering must therefore pick up existing state, while later changes in
    // the tests have to arrive as updates.
    statusItem.setMenu(buildStatusMenu(statusLine, pauseItem, presetMenu));
    findItem(*statusItem.menu(), "refreshImage")->setEnabled(false);
    checkPreset(*presetMenu, "seimbang");
    rendered = std::make_unique<QtStatusItem>(
        statusItem, [this](const MenuItemPtr& item) { performed.push_back(item->action()); });
  }

  void refresh(const StatusInputs& in) {
    pauseItem->setTitle(pauseTitle(in.paused));
    // The qualification is needed: inside the fixture, statusLine alone names the member and hides
    // the function that makes the text.
    statusLine->setTitle(tavelo::statusLine(in));
    statusItem.setAppearsDisabled(!in.connected);
    findItem(*statusItem.menu(), "refreshImage")->setEnabled(in.connected);
  }

  // The menu is fetched anew on each call, so tests see the current one even after setMenu() has
  // replaced the model's menu.
  const QMenu* menu() const { return rendered->menu()->menu(); }
  const QMenu* presets() const { return actionTitled(menu(), "Ukuran tampilan")->menu(); }

  // No shortcut shown: a tray menu is opened by the pointer and has no focus
  // for one to reach it.
  static std::vector<Seen> expectedMain(const std::string& line, const std::string& pause,
                                        bool phone) {
    // Only the first entry's text, the pause title and the refresh entry vary. The status line is
    // always disabled, as it informs and cannot be chosen.
    return {{line, false, false, ""},
            {"Buka jendela Tavelo"},
            {pause},
            {"-"},
            {"Ukuran tampilan"},
            {"Segarkan gambar", phone},
            {"Atur posisi monitor…"},
            {"-"},
            {"Izin Perekaman Layar…"},
            {"Izin Aksesibilitas…"},
            {"-"},
            {"Keluar Tavelo"}};
  }
  static std::vector<Seen> expectedPresets(int checked) {
    std::vector<Seen> out = {
        {"Teks besar (1170×540)"}, {"Seimbang (1560×720)"}, {"Luas, teks kecil (2340×1080)"}};
    // The argument is the position in the list above: 0 is besar, 1 is seimbang and 2 is luas.
    out[checked].checked = true;
    return out;
  }
};

TEST_F(StatusMenuFixture, EntriesFollowConnectionPresetAndPause) {
  EXPECT_EQ(seen(menu()), expectedMain("Memulai…", "Hentikan", false))
      << "before the first refresh";
  EXPECT_EQ(seen(presets()), expectedPresets(1));

  struct Step {
    const char* name;
    std::function<void()> act;
    std::string line;
    std::string pause;
    int checkedPreset;
    bool dimmed;
  };
  // The steps capture this one object by reference and run in order, so each starts from what the
  // previous left behind. Moving a step changes what the later ones expect.
  StatusInputs in;
  in.adbFound = true;
  std::vector<Step> steps = {
      {"first refresh, nothing plugged in", [&] { refresh(in); },
       "Colokkan HP lewat USB · butuh izin Perekaman Layar · butuh izin Aksesibilitas (untuk "
       "sentuhan)",
       "Hentikan", 1, true},
      {"phone app connected",
       [&] {
         in.connected = true;
         in.screenPerm = in.axPerm = true;
         // The latency is shown in whole milliseconds: 12.4 becomes ±12.
         in.latencyMs = 12.4;
         refresh(in);
       },
       "Tersambung · lag ±12 ms", "Hentikan", 1, false},
      {"preset changed", [&] { checkPreset(*presetMenu, "luas"); }, "Tersambung · lag ±12 ms",
       "Hentikan", 2, false},
      {"paused",
       [&] {
         in.paused = true;
         in.connected = false;
         refresh(in);
       },
       "Dihentikan", "Mulai lagi", 2, true},
      {"resumed and connected again",
       [&] {
         in.paused = false;
         in.connected = true;
         // A latency of 0 leaves the lag out of the line altogether instead of showing ±0 ms. The
         // preset chosen before the pause stays checked.
         in.latencyMs = 0;
         refresh(in);
       },
       "Tersambung", "Hentikan", 2, false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act();
    // refresh() derives both the dimmed icon and the refresh entry from in.connected, so the entry
    // is expected to be enabled exactly when the icon is not dimmed.
    EXPECT_EQ(seen(menu()), expectedMain(step.line, step.pause, !step.dimmed));
    EXPECT_EQ(seen(presets()), expectedPresets(step.checkedPreset));
    EXPECT_EQ(rendered->dimmed(), step.dimmed);
  }
}

TEST_F(StatusMenuFixture, ChoosingAnEntryHandsItsActionToThePerformerAndNothingElse) {
  // SetUp() disabled this entry, and Qt ignores trigger() on a disabled action, so its row below
  // would record nothing.
  findItem(*statusItem.menu(), "refreshImage")->setEnabled(true);
  const std::pair<const char*, const char*> entries[] = {
      {"Buka jendela Tavelo", "showWindow"},
      {"Hentikan", "togglePause"},
      {"Segarkan gambar", "refreshImage"},
      {"Atur posisi monitor…", "openDisplays"},
      {"Izin Perekaman Layar…", "openScreenPerm"},
      {"Izin Aksesibilitas…", "openAXPerm"},
      {"Keluar Tavelo", "quit"},
  };
  for (const auto& [title, action] : entries) {
    SCOPED_TRACE(title);
    performed.clear();
    actionTitled(menu(), title)->trigger();
    // Comparing the whole list also catches an action that is performed twice or together with
    // another.
    EXPECT_EQ(performed, std::vector<std::string>{action});
  }
  performed.clear();
  actionTitled(menu(), "Memulai…")->trigger();  // disabled: Qt ignores it
  EXPECT_TRUE(performed.empty());
}

TEST_F(StatusMenuFixture, ChoosingAPresetLeavesTheCheckMarkToTheModel) {
  // The controller has not accepted anything yet: the marks stay put, even
  // on the entry chosen and even when the chosen one is already checked.
  for (const char* title : {"Luas, teks kecil (2340×1080)", "Seimbang (1560×720)"}) {
    SCOPED_TRACE(title);
    performed.clear();
    // Qt by itself flips a checkable action when it is triggered, so the rendering has to keep the
    // marks in line with the model, which still has seimbang checked.
    actionTitled(presets(), title)->trigger();
    // Every preset entry shares this action name, so the name alone does not tell which preset was
    // chosen; the performer is handed the item as well.
    EXPECT_EQ(performed, std::vector<std::string>{"pickPreset:"});
    EXPECT_EQ(seen(presets()), expectedPresets(1));
  }
}

TEST_F(StatusMenuFixture, RetitledPresetsAndAReplacedMenuShowUp) {
  retitlePresets(*presetMenu, {{"besar", "Teks besar (1200×540)"},
                               {"seimbang", "Seimbang (1600×720)"},
                               {"luas", "Luas, teks kecil (2400×1080)"}});
  // New titles must not disturb the check mark: seimbang stays checked under its new text.
  std::vector<Seen> want = {{"Teks besar (1200×540)"},
                            {"Seimbang (1600×720)", true, true},
                            {"Luas, teks kecil (2400×1080)"}};
  EXPECT_EQ(seen(presets()), want);

  auto other = Menu::make();
  other->addItem(MenuItem::make("A & B", "x"));
  statusItem.setMenu(other);
  // Qt reads a single '&' in a menu text as the marker for a mnemonic, so the rendered text has to
  // double it for one to be displayed.
  EXPECT_EQ(seen(menu()), std::vector<Seen>{{"A && B"}}) << "'&' must show as typed";
}

TEST(MainMenu, BarHasTaveloAndHelpMenusWithTheirKeysAndActions) {
  AppState state;
  MainWindowController controller(state);
  MainMenuModel model = buildMainMenuModel();
  fillPresetMenu(*model.presetMenu, {{"besar", "Teks besar (1170×540)"},
                                     {"seimbang", "Seimbang (1560×720)"},
                                     {"luas", "Luas, teks kecil (2340×1080)"}});
  checkPreset(*model.presetMenu, "seimbang");
  std::vector<std::string> performed;
  // The menu bar belongs to a window that does not exist until show(), so it is installed from the
  // creation hook, which must be set beforehand.
  controller.onWindowCreated = [&](QMainWindow& window) {
    installMainMenu(model, window,
                    [&](const MenuItemPtr& item) { performed.push_back(item->action()); });
  };
  controller.show();
  QMainWindow* window = controller.window();
  QList<QAction*> top = window->menuBar()->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "Tavelo");
  EXPECT_EQ(top[1]->text(), "Bantuan");
  // Unlike the tray menu, the menu bar does show the shortcut for quitting.
  EXPECT_EQ(seen(top[0]->menu()), (std::vector<Seen>{{"Hentikan"},
                                                     {"-"},
                                                     {"Ukuran tampilan"},
                                                     {"Buka Tavelo saat login"},
                                                     {"-"},
                                                     {"Keluar", true, false, "Ctrl+Q"}}));
  EXPECT_EQ(seen(actionTitled(top[0]->menu(), "Ukuran tampilan")->menu()),
            (std::vector<Seen>{{"Teks besar (1170×540)"},
                               {"Seimbang (1560×720)", true, true},
                               {"Luas, teks kecil (2340×1080)"}}));
  EXPECT_EQ(seen(top[1]->menu()), (std::vector<Seen>{{"Tentang Tavelo"}}));
  // seen() reports only whether an entry is checked, so an unchecked box and a plain entry look
  // the same there; this check tells them apart.
  EXPECT_TRUE(actionTitled(top[0]->menu(), "Buka Tavelo saat login")->isCheckable())
      << "an on/off entry shows its box while off";
  model.pauseItem->setTitle("Mulai lagi");
  EXPECT_EQ(top[0]->menu()->actions().at(0)->text(), "Mulai lagi");
  // The pause entry is looked up by its new title, and the order of triggers here and below is the
  // order expected in performed.
  for (const char* title : {"Mulai lagi", "Buka Tavelo saat login", "Keluar"})
    actionTitled(top[0]->menu(), title)->trigger();
  actionTitled(actionTitled(top[0]->menu(), "Ukuran tampilan")->menu(),
               "Luas, teks kecil (2340×1080)")
      ->trigger();
  actionTitled(top[1]->menu(), "Tentang Tavelo")->trigger();
  EXPECT_EQ(performed, (std::vector<std::string>{"togglePause", "toggleLaunchAtLogin", "quit",
                                                 "pickPreset:", "orderFrontStandardAboutPanel:"}));
  // Nothing of a program that lives in a global menu bar.
  for (QAction* menu : top)
    for (QAction* entry : menu->menu()->actions())
      for (const char* foreign : {"Sembunyikan", "Jendela", "Perkecil", "Tutup"})
        EXPECT_FALSE(entry->text().contains(QString::fromUtf8(foreign)))
            << entry->text().toStdString();
  // The content keeps its width under the bar.
  EXPECT_EQ(controller.view()->width(), 440);
  EXPECT_EQ(window->width(), 440);
  // The bar takes its height from the window and not from the view, so the window must be taller
  // than its content.
  EXPECT_GT(window->height(), controller.view()->height());
}

TEST(MainMenu, ResponderActionsReachTheApplicationAndTheKeyWindow) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  QMainWindow* window = controller.window();
  std::vector<std::string> calls;
  // The functions are given in the order about, hide, terminate; swapping two would show up in the
  // recorded calls.
  ResponderActions actions{[&] { calls.push_back("about"); }, [&] { calls.push_back("hide"); },
                           [&] { calls.push_back("terminate"); }};
  for (const char* a : {"orderFrontStandardAboutPanel:", "hide:", "terminate:"})
    EXPECT_TRUE(performResponderAction(a, window, actions));
  EXPECT_EQ(calls, (std::vector<std::string>{"about", "hide", "terminate"}));

  // This action and performClose: work on the window passed in, whereas the three above only call
  // the supplied functions.
  EXPECT_TRUE(performResponderAction("performMiniaturize:", window, actions));
  EXPECT_TRUE(window->isMinimized());
  // The window has to be back on screen first, otherwise the visibility check after closing would
  // prove little.
  controller.show();
  EXPECT_TRUE(performResponderAction("performClose:", window, actions));
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(controller.window(), window) << "closing hides; the window stays";
  // The result says whether the name is a responder action, not whether anything happened: closing
  // without a window still returns true, while an application action such as showWindow returns
  // false.
  EXPECT_TRUE(performResponderAction("performClose:", nullptr, actions))
      << "no key window: nothing";
  EXPECT_FALSE(performResponderAction("showWindow", window, actions));
}

TEST(MainMenu, AboutBoxShowsTheVersionOnceAtATime) {
  showAboutBox(nullptr);
  // The second call must not open another box while the first is still showing.
  showAboutBox(nullptr);
  std::vector<QMessageBox*> boxes;
  // The box is found among the application's top-level windows by its object name; the visibility
  // test skips any that have been closed but not yet deleted.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w);
        box && box->objectName() == "aboutBox" && box->isVisible())
      boxes.push_back(box);
  // This has to be an ASSERT, since the lines below index the first box.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]->windowTitle(), "Tentang Tavelo");
  EXPECT_TRUE(boxes[0]->informativeText().startsWith("Versi " + applicationVersion()));
  EXPECT_FALSE(applicationVersion().isEmpty());
  EXPECT_FALSE(boxes[0]->isModal());
  // Closing the box keeps it from staying open for whatever test runs next in this process.
  boxes[0]->close();
}

}  // namespace
}  // namespace tavelo
