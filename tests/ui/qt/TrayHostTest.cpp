// The shell on a real X desktop with a tray host (Debian's trayer, an XEmbed
// tray) on a dark and on a light panel: the tray icon shows, closing the
// window hides it as before and the tray's menu brings it back, the menu
// opens at the icon. Pictures of the tray icon's two looks on both panels,
// of the tray menu and of the window's menus land in $TAVELO_SCREENSHOT_DIR
// when set (docs/screenshots/regenerate.sh), else in the test's home.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenuBar>
#include <QScreen>
#include <QSystemTrayIcon>

#include "support/SkipOutsideCI.h"
#include "ui/MenuModel.h"
#include "ui/StatusRules.h"
#include "ui/qt/AppShell.h"
#include "ui/qt/QtTestApp.h"
#include "ui/qt/XorgAppEnvironment.h"

namespace tavelo {
namespace {

// An empty variable counts as unset and falls back to the home directory, and the directory is
// created along with its parents before the path is returned.
QString screenshotDir() {
  const char* dir = getenv("TAVELO_SCREENSHOT_DIR");
  QString path = dir && *dir ? QString::fromLocal8Bit(dir) : QDir::home().filePath("screenshots");
  QDir().mkpath(path);
  return path;
}

// A trayer panel along the top right of the screen in one colour; stopped
// (with its process group) when this object goes, and if the test dies.
class TrayHost {
 public:
  // These must stay equal to the width and height passed to trayer as text below, since area()
  // works out from them where the panel should be.
  static constexpr int kWidth = 160, kHeight = 32;
  explicit TrayHost(const char* tint) {
    pid_ = fork();
    if (pid_ == 0) {
      // A process group of its own lets the destructor signal the panel and its children without
      // reaching the test process.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      execlp("trayer", "trayer", "--edge", "top", "--align", "right", "--widthtype", "pixel",
             "--width", "160", "--heighttype", "pixel", "--height", "32", "--transparent", "true",
             "--alpha", "0", "--tint", tint, "--SetDockType", "true", "--SetPartialStrut", "false",
             "--expand", "false", "--padding", "4", static_cast<char*>(nullptr));
      // Reached only when execlp fails. _exit leaves the forked copy without running the test
      // process's exit handlers a second time.
      _exit(127);
    }
  }
  ~TrayHost() {
    if (pid_ <= 0) return;
    // The group is signalled first, then the child by its own pid in case it has not yet reached
    // setpgid and no such group exists. waitpid then reaps it.
    kill(-pid_, SIGTERM);
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // The tray's selection is free again once the host is gone.
    testing::spinUntil([] { return !QSystemTrayIcon::isSystemTrayAvailable(); }, 10000);
  }
  // Tells only that fork succeeded. Whether the panel came up shows in isSystemTrayAvailable(),
  // which the tests wait for.
  bool started() const { return pid_ > 0; }
  // The panel's area of the screen.
  static QRect area() {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // QRect::right() is the last column inside the rectangle, hence the + 1: on a screen 1920
    // wide, 1919 - 160 + 1 = 1760, so the area spans columns 1760 to 1919.
    return QRect(screen.right() - kWidth + 1, screen.top(), kWidth, kHeight);
  }

 private:
  pid_t pid_ = -1;
};

bool haveTrayer() { return system("command -v trayer >/dev/null 2>&1") == 0; }

// The models and a real AppShell wired together without the controller. The models, menus and
// application handed to the shell are declared before it, so they are constructed first and
// destroyed after it.
struct Shell {
  AppState state;
  StatusItemModel statusItem;
  MenuItemPtr statusLine = makeStatusLine();
  MenuItemPtr pauseItem = makePauseItem();
  MenuPtr presets = Menu::make();
  MainMenuModel mainMenu = buildMainMenuModel();
  QtApplication application;
  std::unique_ptr<AppShell> shell;
  std::vector<std::string> performed;

  Shell() {
    const std::vector<PresetEntry> entries = {{"besar", "Teks besar (1170×540)"},
                                              {"seimbang", "Seimbang (1560×720)"},
                                              {"luas", "Luas, teks kecil (2340×1080)"}};
    // The tray menu and the window's menu have separate preset menus, so both are filled and
    // checked alike, before the shell is built from them.
    fillPresetMenu(*presets, entries);
    fillPresetMenu(*mainMenu.presetMenu, entries);
    checkPreset(*presets, "seimbang");
    checkPreset(*mainMenu.presetMenu, "seimbang");
    statusItem.setMenu(buildStatusMenu(statusLine, pauseItem, presets, false));
    shell = std::make_unique<AppShell>(
        AppShell::Parts{state, statusItem, [this]() -> const MainMenuModel& { return mainMenu; },
                        [this](const MenuItem& item) {
                          // Each action is recorded, but only showWindow is carried out. The
                          // callback uses shell, so it must not run before make_unique has
                          // returned.
                          performed.push_back(item.action());
                          if (item.action() == menu_action::showWindow) shell->showWindow();
                        },
                        application});
  }
  // What the controller's refresh sets for the tray.
  void refresh(bool connected) {
    StatusInputs in;
    in.adbFound = in.screenPerm = in.axPerm = true;
    in.connected = connected;
    in.latencyMs = connected ? 14 : 0;
    // The status line item is already inside the tray menu, so a new title changes the built menu
    // in place.
    statusLine->setTitle(tavelo::statusLine(in));
    statusItem.setAppearsDisabled(!connected);
    findItem(*statusItem.menu(), menu_action::refreshImage)->setEnabled(connected);
  }
};

// Reads from the root window, so the picture holds the panel, which belongs to another process,
// together with the icon on it.
QImage grabArea(const QRect& area) {
  return QGuiApplication::primaryScreen()
      ->grabWindow(0, area.x(), area.y(), area.width(), area.height())
      .toImage();
}

// A menu as it opens, with the room around it that its shadow needs.
QImage grabMenu(QMenu* menu, QPoint at) {
  // popup() returns at once, so the event loop is spun until the menu is visible and then a little
  // longer for it to paint. The pause after hide() lets it go before the next picture.
  menu->popup(at);
  testing::spinUntil([&] { return menu->isVisible(); });
  testing::spinFor(150);
  QImage image = menu->grab().toImage();
  menu->hide();
  testing::spinFor(50);
  return image;
}

class TrayHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVELO_REQUIRE_SHARED_XORG();
    if (!haveTrayer()) {
      // In CI a missing trayer is a failure, so these tests cannot silently drop out there;
      // elsewhere they are skipped.
      if (testing::HeadlessXorg::inCI())
        FAIL() << "trayer is not installed (scripts/install-deps.sh)";
      TAVELO_SKIP_OUTSIDE_CI() << "trayer is not installed";
    }
  }
};

TEST_F(TrayHostTest, WithATrayClosingHidesAndTheTrayMenuBringsTheWindowBack) {
  TrayHost host("0x202020");
  ASSERT_TRUE(host.started());
  ASSERT_TRUE(testing::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000))
      << "the tray host did not come up";
  // Built only after the tray is available, because a status item made without one has no icon.
  // Being declared after host, it is also destroyed before the panel is stopped.
  Shell s;
  s.refresh(false);
  ASSERT_NE(s.shell->statusItem().tray(), nullptr);
  // Docking into the panel is asynchronous, so the icon's geometry is polled until it meets the
  // panel's area.
  EXPECT_TRUE(testing::spinUntil(
      [&] { return TrayHost::area().intersects(s.shell->statusItem().tray()->geometry()); }, 10000))
      << "the icon is not in the panel";
  s.shell->showWindow();
  QMainWindow* window = s.shell->window().window();
  ASSERT_TRUE(testing::spinUntil([&] { return window->isVisible(); }));
  // close() returns true when the window accepts the close, and the window is then hidden; compare
  // the case without a tray, where it returns false.
  EXPECT_TRUE(window->close());
  EXPECT_FALSE(window->isVisible()) << "with a tray, closing hides as before";
  EXPECT_FALSE(window->isMinimized());
  QtMenu* menu = s.shell->statusItem().menu();
  // Goes the whole way of a menu choice: model item, its QAction, then Shell's callback, which
  // calls showWindow().
  menu->actionFor(findItem(*s.statusItem.menu(), menu_action::showWindow).get())->trigger();
  EXPECT_TRUE(testing::spinUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(s.shell->window().window(), window);
}

// The pointer may be a monitor away (on the phone's, say) when the icon is
// clicked: the menu opens at the icon all the same.
TEST_F(TrayHostTest, AClickOnTheIconOpensTheMenuAtTheIcon) {
  TrayHost host("0x202020");
  ASSERT_TRUE(testing::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
  Shell s;
  QSystemTrayIcon* tray = s.shell->statusItem().tray();
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(
      testing::spinUntil([&] { return TrayHost::area().intersects(tray->geometry()); }, 10000));
  // With the pointer at the centre of the screen, a menu opened at the pointer would land far
  // below the panel and fail the checks that follow.
  QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
  testing::spinFor(50);
  // Emits the signal of a plain click directly, so the test does not depend on the panel passing
  // on a real one.
  emit tray->activated(QSystemTrayIcon::Trigger);
  QMenu* menu = s.shell->statusItem().menu()->menu();
  ASSERT_TRUE(testing::spinUntil([&] { return menu->isVisible(); }));
  const QRect icon = tray->geometry();
  const QRect opened = menu->geometry();
  EXPECT_LE(std::abs(opened.top() - icon.bottom()), 8)
      << "menu at y " << opened.top() << ", icon ends at " << icon.bottom();
  // Only an overlap is asked for, as a menu wider than the icon must shift left at the screen's
  // edge: icon 1890 to 1912 and menu 1700 to 1919 pass.
  EXPECT_TRUE(opened.left() <= icon.right() && opened.right() >= icon.left())
      << "menu from x " << opened.left() << " to " << opened.right() << ", icon at " << icon.left();
  menu->hide();
}

// A suite of its own rather than the fixture, so it runs without trayer installed. It relies on
// TrayHost's destructor having waited for the tray to go.
TEST(NoTrayHost, ClosingMinimisesSoTheWindowStaysInTheDesktopsReach) {
  TAVELO_REQUIRE_SHARED_XORG();
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a bare server has no tray";
  Shell s;
  s.shell->showWindow();
  QMainWindow* window = s.shell->window().window();
  ASSERT_TRUE(testing::spinUntil([&] { return window->isVisible(); }));
  EXPECT_FALSE(window->close()) << "the close is turned into minimise";
  // Qt still counts a minimised window as visible, so both checks are needed to tell minimised
  // from hidden.
  EXPECT_TRUE(window->isVisible());
  EXPECT_TRUE(window->isMinimized());
  s.shell->showWindow();
  EXPECT_FALSE(window->isMinimized());
}

TEST_F(TrayHostTest, PicturesOfTheIconOnDarkAndLightPanelsAndOfTheMenus) {
  const QString dir = screenshotDir();
  struct Panel {
    const char* name;
    const char* tint;
  } panels[] = {{"gelap", "0x202020"}, {"terang", "0xf0f0f0"}};
  for (const auto& panel : panels) {
    SCOPED_TRACE(panel.name);
    // Lives for one pass of the loop, so the dark panel is gone before the light one claims the
    // tray.
    TrayHost host(panel.tint);
    ASSERT_TRUE(testing::spinUntil([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, 20000));
    Shell s;
    for (bool connected : {false, true}) {
      s.refresh(connected);
      testing::spinFor(400);
      QSystemTrayIcon* tray = s.shell->statusItem().tray();
      ASSERT_NE(tray, nullptr);
      ASSERT_TRUE(testing::spinUntil([&] { return tray->geometry().isValid(); }, 10000));
      // Adds 24 pixels left, 8 right and 4 above and below, then clips to the panel: a 24×24 icon
      // gives at most 56×32, saved at three times that, 168×96. Fast scaling keeps the pixels
      // sharp.
      QRect around = tray->geometry().adjusted(-24, -4, 8, 4).intersected(TrayHost::area());
      QImage image =
          grabArea(around).scaled(around.size() * 3, Qt::KeepAspectRatio, Qt::FastTransformation);
      const QString name =
          QStringLiteral("tray-%1-%2.png").arg(connected ? "tersambung" : "diam", panel.name);
      EXPECT_TRUE(image.save(QDir(dir).filePath(name), "PNG"));
    }
    // The menus are pictured once, on the dark panel. The loop above ended with connected = true,
    // so the first picture shows the connected menu and the second, after refresh(false), the one
    // without a phone.
    if (QString(panel.name) == "gelap") {
      QtMenu* menu = s.shell->statusItem().menu();
      QSystemTrayIcon* tray = s.shell->statusItem().tray();
      QImage trayMenu = grabMenu(menu->menu(), tray->geometry().bottomLeft());
      EXPECT_TRUE(trayMenu.save(QDir(dir).filePath("tray-menu.png"), "PNG"));
      s.refresh(false);
      testing::spinFor(100);
      EXPECT_TRUE(grabMenu(menu->menu(), tray->geometry().bottomLeft())
                      .save(QDir(dir).filePath("tray-menu-tanpa-hp.png"), "PNG"));
    }
  }
}

TEST(WindowMenus, PicturesOfTheTaveloAndBantuanMenus) {
  TAVELO_REQUIRE_SHARED_XORG();
  const QString dir = screenshotDir();
  Shell s;
  s.shell->showWindow();
  QMainWindow* window = s.shell->window().window();
  ASSERT_TRUE(testing::spinUntil([&] { return window->isVisible(); }));
  testing::spinFor(100);
  const QList<QAction*> top = window->menuBar()->actions();
  // The file names below are matched to the menus by position, so their number is checked before
  // indexing.
  ASSERT_EQ(top.size(), 2);
  const char* names[] = {"menu-tavelo.png", "menu-bantuan.png"};
  for (int i = 0; i < 2; ++i) {
    QMenu* menu = top[i]->menu();
    // actionGeometry() is relative to the menu bar, while popup() wants screen coordinates.
    const QPoint at =
        window->menuBar()->mapToGlobal(window->menuBar()->actionGeometry(top[i]).bottomLeft());
    EXPECT_TRUE(grabMenu(menu, at).save(QDir(dir).filePath(names[i]), "PNG"));
  }
}

}  // namespace
}  // namespace tavelo
