#include "ui/qt/Icons.h"

#include <QPainter>
#include <QPainterPath>

namespace tavelo {
namespace {

// Theme names standing for the symbols; the filled-circle symbols have no
// faithful theme picture and are always drawn.
const char* themeNameFor(std::string_view name) {
  if (name == "rectangle.on.rectangle") return "video-display-symbolic";
  if (name == "stop.fill") return "media-playback-stop-symbolic";
  if (name == "play.fill") return "media-playback-start-symbolic";
  return nullptr;
}

void drawSymbol(QPainter& p, std::string_view name, const QColor& tint, qreal s) {
  p.setRenderHint(QPainter::Antialiasing);
  const QColor onTint(Qt::white);
  if (name == "checkmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    QPainterPath check;
    check.moveTo(s * 0.28, s * 0.52);
    check.lineTo(s * 0.44, s * 0.68);
    check.lineTo(s * 0.72, s * 0.36);
    p.setPen(QPen(onTint, s * 0.11, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawPath(check);
  } else if (name == "exclamationmark.circle.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    p.setPen(QPen(onTint, s * 0.12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(s * 0.5, s * 0.26), QPointF(s * 0.5, s * 0.56));
    p.setPen(Qt::NoPen);
    p.setBrush(onTint);
    p.drawEllipse(QPointF(s * 0.5, s * 0.73), s * 0.07, s * 0.07);
  } else if (name == "stop.fill") {
    p.setPen(Qt::NoPen);
    p.setBrush(tint);
    p.drawRoundedRect(QRectF(s * 0.18, s * 0.18, s * 0.64, s * 0.64), s * 0.1, s * 0.1);
  } else if (name == "play.fill") {
    QPainterPath triangle;
    triangle.moveTo(s * 0.24, s * 0.14);
    triangle.lineTo(s * 0.86, s * 0.5);
    triangle.lineTo(s * 0.24, s * 0.86);
    triangle.closeSubpath();
    p.setPen(QPen(tint, s * 0.06, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(tint);
    p.drawPath(triangle);
  } else if (name == "rectangle.on.rectangle") {
    const qreal w = s * 0.62, h = s * 0.46, r = s * 0.08;
    p.setPen(QPen(tint, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.32, s * 0.14, w, h), r, r);
    // The front rectangle hides the back one where they overlap.
    p.setCompositionMode(QPainter::CompositionMode_Clear);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.40, w, h), r, r);
    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    p.setPen(QPen(tint, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(s * 0.06, s * 0.40, w, h), r, r);
  } else {
    p.setPen(QPen(tint, s * 0.08));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(QRectF(s * 0.1, s * 0.1, s * 0.8, s * 0.8));
  }
}

QPixmap tinted(QPixmap pixmap, const QColor& tint) {
  QPainter p(&pixmap);
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(pixmap.rect(), tint);
  return pixmap;
}

}  // namespace

QColor statusQColor(StatusColor color) {
  switch (color) {
    case StatusColor::gray:
      return QColor(0x8e, 0x8e, 0x93);
    case StatusColor::red:
      return QColor(0xff, 0x3b, 0x30);
    case StatusColor::orange:
      return QColor(0xff, 0x95, 0x00);
    case StatusColor::green:
      return QColor(0x34, 0xc7, 0x59);
  }
  return QColor(0x8e, 0x8e, 0x93);
}

bool themeHasSymbol(std::string_view name) {
  const char* themeName = themeNameFor(name);
  return themeName && QIcon::hasThemeIcon(QString::fromLatin1(themeName));
}

QPixmap symbolPixmap(std::string_view name, const QColor& tint, int size, qreal devicePixelRatio,
                     bool useTheme) {
  const int device = qMax(1, qRound(size * devicePixelRatio));
  if (useTheme && themeHasSymbol(name)) {
    QPixmap themed =
        QIcon::fromTheme(QString::fromLatin1(themeNameFor(name))).pixmap(QSize(device, device));
    if (!themed.isNull()) {
      themed = tinted(themed, tint);
      themed.setDevicePixelRatio(devicePixelRatio);
      return themed;
    }
  }
  QPixmap pixmap(device, device);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  drawSymbol(p, name, tint, device);
  p.end();
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon symbolIcon(std::string_view name, const QColor& tint, bool useTheme) {
  QIcon icon;
  for (int size : {16, 22, 32, 48, 64}) icon.addPixmap(symbolPixmap(name, tint, size, 1, useTheme));
  return icon;
}

QPixmap appIconPixmap(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;

  // Rounded tile with a soft blue gradient.
  QLinearGradient tile(0, 0, 0, s);
  tile.setColorAt(0, QColor(0x4f, 0xa3, 0xff));
  tile.setColorAt(1, QColor(0x1f, 0x5f, 0xd6));
  p.setPen(Qt::NoPen);
  p.setBrush(tile);
  p.drawRoundedRect(QRectF(s * 0.04, s * 0.04, s * 0.92, s * 0.92), s * 0.22, s * 0.22);

  // The monitor: a dark bezel, a light screen, a neck and a foot.
  const QRectF bezel(s * 0.12, s * 0.22, s * 0.54, s * 0.38);
  p.setBrush(QColor(0x1c, 0x1c, 0x24));
  p.drawRoundedRect(bezel, s * 0.04, s * 0.04);
  p.setBrush(QColor(0xd8, 0xec, 0xff));
  p.drawRect(bezel.adjusted(s * 0.03, s * 0.03, -s * 0.03, -s * 0.03));
  p.setBrush(QColor(0x1c, 0x1c, 0x24));
  p.drawRect(QRectF(s * 0.35, s * 0.60, s * 0.08, s * 0.10));
  p.drawRoundedRect(QRectF(s * 0.25, s * 0.69, s * 0.28, s * 0.05), s * 0.02, s * 0.02);

  // The phone, standing to the right and a little in front of the monitor.
  const QRectF phone(s * 0.62, s * 0.34, s * 0.24, s * 0.44);
  p.setBrush(QColor(0x1c, 0x1c, 0x24));
  p.drawRoundedRect(phone, s * 0.05, s * 0.05);
  p.setBrush(QColor(0xd8, 0xec, 0xff));
  p.drawRoundedRect(phone.adjusted(s * 0.025, s * 0.045, -s * 0.025, -s * 0.045), s * 0.02,
                    s * 0.02);
  // The same picture on both screens: a small window on each.
  p.setBrush(QColor(0x4f, 0xa3, 0xff));
  p.drawRect(QRectF(s * 0.20, s * 0.30, s * 0.22, s * 0.12));
  p.drawRect(QRectF(s * 0.665, s * 0.42, s * 0.15, s * 0.08));
  p.end();
  return pixmap;
}

QIcon appIcon() {
  QIcon icon;
  for (int size : {16, 32, 48, 60, 64, 128, 256}) icon.addPixmap(appIconPixmap(size));
  return icon;
}

QPixmap trayIconPixmap(bool dimmed, int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  // Two tones that hold on any panel: a filled badge of a middle shade,
  // which stands out from a dark panel and a light one alike, edged in a
  // dark line for the lightest panels, and a white picture on it. Idle is a
  // neutral grey, connected a blue; neither depends on the panel's colours.
  const QColor fill = dimmed ? QColor(0x8a, 0x8a, 0x8f) : QColor(0x2f, 0x86, 0xff);
  const qreal edge = qMax<qreal>(1.0, s / 22.0);
  p.setPen(QPen(QColor(0, 0, 0, 150), edge));
  p.setBrush(fill);
  p.drawRoundedRect(QRectF(edge / 2, edge / 2, s - edge, s - edge), s * 0.22, s * 0.22);
  // The monitor and, in front of it, the phone.
  const QColor ink(Qt::white);
  const qreal line = qMax<qreal>(1.5, s * 0.09);
  p.setPen(QPen(ink, line, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(s * 0.18, s * 0.24, s * 0.50, s * 0.36), s * 0.05, s * 0.05);
  p.drawLine(QPointF(s * 0.34, s * 0.74), QPointF(s * 0.52, s * 0.74));
  p.setPen(Qt::NoPen);
  p.setBrush(fill);
  const QRectF phone(s * 0.56, s * 0.38, s * 0.26, s * 0.42);
  p.drawRoundedRect(phone.adjusted(-line, -line, line, line), s * 0.06, s * 0.06);
  p.setBrush(ink);
  p.drawRoundedRect(phone, s * 0.05, s * 0.05);
  if (!dimmed) {
    // Connected: the phone's screen lit in the badge's colour.
    p.setBrush(fill);
    p.drawRect(phone.adjusted(s * 0.05, s * 0.07, -s * 0.05, -s * 0.07));
  }
  p.end();
  return pixmap;
}

QIcon trayIcon(bool dimmed) {
  QIcon icon;
  for (int size : {16, 22, 24, 32, 48, 64}) icon.addPixmap(trayIconPixmap(dimmed, size));
  return icon;
}

}  // namespace tavelo
