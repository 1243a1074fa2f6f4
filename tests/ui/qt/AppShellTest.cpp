/*
 * Runs the Qt shell with real menus and windows but a recorded controller. Triggered entries come
 * back through the perform callback as action names, so the tests can tell what the shell passes
 * on, such as quitting, from what it does itself, such as the about box. The shell takes its menus
 * from the models, which are filled before the window is shown.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMenuBar>
#include <QToolBar>

#include "ui/qt/AppShell.h"

namespace tavelo {
namespace {

// Counts terminations, so a test can see that choosing quit does not end the application by
// itself.
struct Delegate : platform::ApplicationDelegate {
  int willTerminate = 0;
  void applicationDidFinishLaunching() override {}
  bool applicationShouldHandleReopen(bool) override { return true; }
  bool applicationShouldTerminateAfterLastWindowClosed() override { return false; }
  void applicationWillTerminate() override { ++willTerminate; }
};

// Finds an entry by its visible text, converted from UTF-8 as the titles hold characters outside
// ASCII.
QAction* entry(QMenu* menu, const char* title) {
  for (QAction* a : menu->actions())
    if (a->text() == QString::fromUtf8(title)) return a;
  ADD_FAILURE() << title;
  return nullptr;
}

// The shell is declared last and so destroyed first, while the state, models and application it
// was built from are still alive.
struct AppShellTest : ::testing::Test {
  AppState state;
  StatusItemModel statusItem;
  MainMenuModel mainMenu;
  std::vector<std::string> performed;
  std::shared_ptr<Delegate> delegate = std::make_shared<Delegate>();
  QtApplication application;
  std::unique_ptr<AppShell> shell;

  void SetUp() override {
    application.setDelegate(delegate);
    // The main menu is handed over as a function because it is still empty here; it is assigned
    // further down, before showWindow.
    shell = std::make_unique<AppShell>(AppShell::Parts{
        state, statusItem, [this]() -> const MainMenuModel& { return mainMenu; },
        [this](const MenuItem& item) { performed.push_back(item.action()); }, application});
    // What the controller's launch does before it shows the window.
    statusItem.setMenu(buildStatusMenu(makeStatusLine(), makePauseItem(), Menu::make()));
    mainMenu = buildMainMenuModel();
    shell->showWindow();
  }
  // Index 0 is the application menu and 1 the help menu, in the order of the main menu model.
  QMenu* bar(int index) { return shell->window().window()->menuBar()->actions().at(index)->menu(); }
};

TEST_F(AppShellTest, ControllerEntriesGoToTheControllerFromTheTray) {
  QMenu* tray = shell->statusItem().menu()->menu();
  entry(tray, "Buka jendela Tavelo")->trigger();
  entry(tray, "Keluar Tavelo")->trigger();
  EXPECT_EQ(performed, (std::vector<std::string>{"showWindow", "quit"}));
  EXPECT_EQ(delegate->willTerminate, 0) << "quitting is the controller's to do";
}

TEST_F(AppShellTest, TheMenuBarQuitsThroughTheControllerAndShowsTheAboutBoxItself) {
  entry(bar(0), "Keluar")->trigger();
  EXPECT_EQ(performed, (std::vector<std::string>{"quit"}));
  entry(bar(1), "Tentang Tavelo")->trigger();
  bool about = false;
  // The about box is a window of its own, so it is looked for among the top-level widgets, and
  // closed so that it does not stay open for later tests.
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->objectName() == "aboutBox" && w->isVisible()) {
      about = true;
      w->close();
    }
  EXPECT_TRUE(about);
  EXPECT_EQ(performed.size(), 1u) << "the about box is the shell's own";
}

TEST(AppShellNotice, AnUnservedDesktopIsNamedAtopTheWindowAndOnlyThen) {
  for (const std::string notice : {"", "Desktop ini belum didukung."}) {
    SCOPED_TRACE(notice);
    AppState state;
    StatusItemModel statusItem;
    MainMenuModel mainMenu = buildMainMenuModel();
    QtApplication application;
    AppShell shell(AppShell::Parts{state, statusItem,
                                   [&]() -> const MainMenuModel& { return mainMenu; },
                                   [](const MenuItem&) {}, application, notice});
    shell.showWindow();
    // A null result is right for the empty notice: the label must not exist at all then, rather
    // than exist without text.
    auto* text = shell.window().window()->findChild<QLabel*>(QStringLiteral("desktopNoticeText"));
    EXPECT_EQ(text != nullptr, !notice.empty());
    if (text) {
      EXPECT_EQ(text->text().toStdString(), notice);
    }
    // There may be no tray icon, so the tooltip is checked only when there is one. It falls back
    // to the program's name.
    if (QSystemTrayIcon* tray = shell.statusItem().tray()) {
      EXPECT_EQ(tray->toolTip().toStdString(), notice.empty() ? "Tavelo" : notice);
    }
  }
}

}  // namespace
}  // namespace tavelo
