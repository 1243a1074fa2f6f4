// On a real X desktop with no tray (a bare headless server), the status item
// creates no icon, fails nothing, and its menu still follows the model.
#include <gtest/gtest.h>

#include <QSystemTrayIcon>

#include "ui/MenuModel.h"
#include "ui/qt/Icons.h"
#include "ui/qt/QtStatusItem.h"
#include "ui/qt/XorgAppEnvironment.h"

namespace tavelo {
namespace {

TEST(TrayOnX11, WithoutATrayNothingFailsAndTheMenuStillFollows) {
  TAVELO_REQUIRE_SHARED_XORG();
  ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable()) << "a bare server has no tray";
  StatusItemModel model;
  auto line = makeStatusLine();
  auto pause = makePauseItem();
  model.setMenu(buildStatusMenu(line, pause, Menu::make()));
  int performed = 0;
  QtStatusItem item(model, [&](const MenuItemPtr&) { ++performed; });
  EXPECT_EQ(item.tray(), nullptr);
  ASSERT_NE(item.menu(), nullptr);
  line->setTitle("Tersambung");
  model.setAppearsDisabled(true);
  EXPECT_TRUE(item.dimmed());
  EXPECT_EQ(item.menu()->menu()->actions().first()->text(), "Tersambung");
  item.menu()->actionFor(pause.get())->trigger();
  EXPECT_EQ(performed, 1);
}

TEST(TrayOnX11, DimmedIconIsFainterThanTheConnectedOne) {
  TAVELO_REQUIRE_SHARED_XORG();
  auto alpha = [](const QIcon& icon) {
    QImage image = icon.pixmap(22, 22).toImage().convertToFormat(QImage::Format_ARGB32);
    long sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x) sum += qAlpha(image.pixel(x, y));
    return sum;
  };
  const long bright = alpha(trayIcon(false));
  const long dim = alpha(trayIcon(true));
  EXPECT_GT(bright, 0);
  EXPECT_LT(dim, bright / 2);
}

}  // namespace
}  // namespace tavelo
