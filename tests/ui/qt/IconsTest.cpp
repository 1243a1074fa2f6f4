/*
 * Renders the icons to pixels and measures how much of each picture has the wanted colour, instead
 * of comparing with stored images. That keeps the checks independent of the exact shapes, which
 * differ between the drawn symbols and those of an icon theme.
 */
#include <gtest/gtest.h>

#include <QImage>

#include "ui/qt/Icons.h"

namespace tavelo {
namespace {

// Share of the picture's pixels that are close to `colour`.
double share(const QPixmap& pixmap, const QColor& colour) {
  QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
  int near = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      QColor c = image.pixelColor(x, y);
      // A pixel counts when it is nearly opaque and its three channel differences add up to less
      // than 30, which leaves out faint edge pixels.
      if (c.alpha() > 200 && std::abs(c.red() - colour.red()) +
                                     std::abs(c.green() - colour.green()) +
                                     std::abs(c.blue() - colour.blue()) <
                                 30)
        ++near;
    }
  // Transparent pixels count in the total. For a 64×64 picture that is 4096, so a share above 0.05
  // needs at least 205 matching pixels.
  return double(near) / (image.width() * image.height());
}

TEST(Icons, EverySymbolIsDrawnInItsTintWhenTheThemeHasNone) {
  const QColor tint(0x34, 0xc7, 0x59);
  const char* names[] = {"rectangle.on.rectangle",
                         "checkmark.circle.fill",
                         "exclamationmark.circle.fill",
                         "stop.fill",
                         "play.fill",
                         "unknown.symbol"};
  // The last name is no known symbol; it must still give a visible picture in the tint.
  for (const char* name : names) {
    SCOPED_TRACE(name);
    QPixmap pixmap = symbolPixmap(name, tint, 32, 2.0, /*useTheme=*/false);
    EXPECT_EQ(pixmap.width(), 64) << "drawn at the device pixel ratio";
    EXPECT_EQ(pixmap.devicePixelRatio(), 2.0);
    EXPECT_GT(share(pixmap, tint), 0.05);
    EXPECT_FALSE(symbolIcon(name, tint, false).isNull());
  }
  // The filled circles carry a white mark on the tint; themes have no such
  // picture, so they are always drawn.
  EXPECT_GT(share(symbolPixmap("checkmark.circle.fill", tint, 32, 1, false), Qt::white), 0.02);
  EXPECT_FALSE(themeHasSymbol("checkmark.circle.fill"));
  EXPECT_FALSE(themeHasSymbol("exclamationmark.circle.fill"));
}

TEST(Icons, ThemedSymbolsTakeTheTintToo) {
  const QColor tint(0xff, 0x3b, 0x30);
  for (const char* name : {"stop.fill", "play.fill", "rectangle.on.rectangle"}) {
    SCOPED_TRACE(name);
    // Which symbols exist depends on the theme of the machine, so a missing one is passed over.
    if (!themeHasSymbol(name)) continue;  // the drawn case is the test above
    EXPECT_GT(share(symbolPixmap(name, tint, 32, 1), tint), 0.05);
  }
}

TEST(Icons, TheApplicationIconIsOpaqueInTheMiddleAndHasEverySize) {
  QPixmap icon = appIconPixmap(60);
  EXPECT_EQ(icon.size(), QSize(60, 60));
  // Pixel 30, 30 is the middle of the 60 pixel icon.
  EXPECT_EQ(icon.toImage().pixelColor(30, 30).alpha(), 255);
  EXPECT_EQ(icon.toImage().pixelColor(0, 0).alpha(), 0) << "rounded corners";
  EXPECT_FALSE(appIcon().isNull());
  EXPECT_GE(appIcon().availableSizes().size(), 5);
}

}  // namespace
}  // namespace tavelo
