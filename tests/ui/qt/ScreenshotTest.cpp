// Pictures of the main window in each status row and with both pause looks,
// taken on a headless X server. They land in $TAVELO_SCREENSHOT_DIR when set
// (docs/screenshots/regenerate.sh points it at the repository), else in the
// test's private home. Each picture is also checked for what a person would
// see first: the window's width and the status dot's colour. The permission
// box carries the X11 texts, as a Linux user sees it (a missing grant is a
// missing extension of the X server).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QDir>
#include <QImage>
#include <QPixmap>

#include "platform/linux/PermissionsX11.h"
#include "ui/qt/Icons.h"
#include "ui/qt/MainWindowController.h"
#include "ui/qt/QtMainMenu.h"
#include "ui/qt/QtTestApp.h"
#include "ui/qt/StatusRowTable.h"
#include "ui/qt/XorgAppEnvironment.h"

namespace tavelo {
namespace {

QString screenshotDir() {
  const char* dir = getenv("TAVELO_SCREENSHOT_DIR");
  QString path = dir && *dir ? QString::fromLocal8Bit(dir) : QDir::home().filePath("screenshots");
  QDir().mkpath(path);
  return path;
}

// Renders `state` in a fresh window and returns the window's picture.
QImage picture(MainWindowController& controller) {
  controller.show();
  controller.view()->renderNow();
  testing::spinUntil([&] { return controller.window()->isVisible(); });
  testing::spinFor(50);  // let the X server map and lay out the window
  return controller.window()->grab().toImage();
}

// The dot's colour in the picture, sampled at its centre.
QColor dotColor(const QImage& image, MainWindowController& controller) {
  QWidget* dot = controller.view()->findChild<QWidget*>(QStringLiteral("statusDot"));
  const QPoint centre = dot->mapTo(controller.window(), QPoint(6, 10));
  const qreal dpr = image.devicePixelRatio();
  return image.pixelColor(qRound(centre.x() * dpr), qRound(centre.y() * dpr));
}

struct Shot {
  std::string name;
  std::function<void(AppState&)> apply;
  StatusColor color;
};

TEST(Screenshots, WindowInEachStatusRowAndBothPauseLooks) {
  TAVELO_REQUIRE_SHARED_XORG();
  std::vector<Shot> shots;
  for (auto& row : testing::statusRows()) shots.push_back({row.name, row.apply, row.color});
  shots.push_back({"pause-hentikan",
                   [](AppState& s) {
                     testing::liveBase(s);
                     s.setConnected(true);
                     s.setLatencyMs(9);
                     s.setDevices({"R58M123ABC"});
                   },
                   StatusColor::green});
  shots.push_back({"pause-mulai-lagi",
                   [](AppState& s) {
                     testing::liveBase(s);
                     s.setDevices({"R58M123ABC"});
                     s.setPaused(true);
                   },
                   StatusColor::gray});
  const QString dir = screenshotDir();
  for (const auto& shot : shots) {
    SCOPED_TRACE(shot.name);
    AppState state;
    shot.apply(state);
    std::vector<std::string> captureMissing;
    if (!state.screenPerm()) captureMissing.push_back("DAMAGE");
    state.setPermissionTexts(
        platform::linux::x11PermissionTexts(true, captureMissing, !state.axPerm()));
    MainWindowController controller(state);
    MainMenuModel menu = buildMainMenuModel();
    controller.onWindowCreated = [&](QMainWindow& window) {
      installMainMenu(menu, window, [](const MenuItemPtr&) {});
    };
    QImage image = picture(controller);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(qRound(image.width() / image.devicePixelRatio()), 440);
    EXPECT_GT(image.height(), 300);
    const QColor seen = dotColor(image, controller);
    const QColor want = statusQColor(shot.color);
    EXPECT_LE(std::abs(seen.red() - want.red()) + std::abs(seen.green() - want.green()) +
                  std::abs(seen.blue() - want.blue()),
              24)
        << seen.name().toStdString() << " vs " << want.name().toStdString();
    const QString file = QDir(dir).filePath(QString::fromStdString("window-" + shot.name + ".png"));
    EXPECT_TRUE(image.save(file, "PNG")) << file.toStdString();
    controller.window()->close();
  }
}

}  // namespace
}  // namespace tavelo
