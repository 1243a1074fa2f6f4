// On a real X desktop with no tray (a bare headless server), the status item
// creates no icon, fails nothing, and its menu still follows the model.
#include <gtest/gtest.h>

#include <QPainter>
#include <QSystemTrayIcon>
#include <cstdlib>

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

// The icon over a panel's colour, as the tray draws it.
QImage onPanel(const QIcon& icon, QColor panel) {
  QImage image(22, 22, QImage::Format_ARGB32);
  image.fill(panel);
  QPainter p(&image);
  p.drawPixmap(0, 0, icon.pixmap(22, 22));
  p.end();
  return image;
}

int luminance(QRgb c) { return (2126 * qRed(c) + 7152 * qGreen(c) + 722 * qBlue(c)) / 10000; }

TEST(TrayOnX11, BothLooksShowOnDarkAndLightPanelsAndDifferFromEachOther) {
  TAVELO_REQUIRE_SHARED_XORG();
  for (bool dimmed : {true, false}) {
    for (QColor panel : {QColor(0x20, 0x20, 0x20), QColor(0x3c, 0x3c, 0x3c),
                         QColor(0xf2, 0xf2, 0xf2), QColor(0xd6, 0xd6, 0xd6)}) {
      SCOPED_TRACE(std::string(dimmed ? "idle" : "connected") + " on " +
                   panel.name().toStdString());
      QImage image = onPanel(trayIcon(dimmed), panel);
      // A thin outline vanishes into a panel of its own shade; a badge does not.
      int standsOut = 0;
      for (int y = 0; y < 22; ++y)
        for (int x = 0; x < 22; ++x)
          standsOut += std::abs(luminance(image.pixel(x, y)) - luminance(panel.rgb())) >= 60;
      EXPECT_GE(standsOut, 22 * 22 * 2 / 5) << standsOut << " of " << 22 * 22;
    }
  }
  // Told apart by colour, not only by brightness.
  auto meanBlueMinusRed = [](const QImage& image) {
    long sum = 0;
    for (int y = 0; y < image.height(); ++y)
      for (int x = 0; x < image.width(); ++x)
        sum += qBlue(image.pixel(x, y)) - qRed(image.pixel(x, y));
    return sum / (image.width() * image.height());
  };
  const QColor panel(0x80, 0x80, 0x80);
  EXPECT_GT(meanBlueMinusRed(onPanel(trayIcon(false), panel)) -
                meanBlueMinusRed(onPanel(trayIcon(true), panel)),
            40);
}

}  // namespace
}  // namespace tavelo
