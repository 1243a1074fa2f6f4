/*
 * Sets up small widgets and derives their fonts and colours from what each widget already has. A
 * permission row is laid out once in its constructor; render() then changes only texts, icon and
 * visibility, so it can be repeated with new models. The font and colour helpers read the widget's
 * current font or palette and write back a changed copy, so a second call on the same widget
 * builds on the first.
 */
#include "ui/qt/MainViewParts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include "ui/qt/Icons.h"

namespace tavelo {

StatusDot::StatusDot(QWidget* parent) : QWidget(parent) {
  // 12 x 12 with 4 points above it, so that it sits level with the title.
  setFixedSize(12, 16);
  setAccessibleName(QStringLiteral("Status"));
}

void StatusDot::setColor(const QColor& color) {
  // An unchanged colour schedules no repaint, so setting it on every refresh costs little.
  if (color == color_) return;
  color_ = color;
  update();
}

void StatusDot::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(color_);
  p.drawEllipse(QRectF(0, 4, 12, 12));
}

SegmentButton::SegmentButton(const QString& label, int index, int count, QWidget* parent)
    : QPushButton(label, parent) {
  setCheckable(true);
  // Tab reaches the segment, but a click does not take the focus from another widget.
  setFocusPolicy(Qt::TabFocus);
  // Only the outer ends are rounded: of three segments, index 0 rounds its left corners, index 2
  // its right ones and index 1 none.
  const char* radius = index == 0 ? "border-top-left-radius:5px;border-bottom-left-radius:5px;"
                       : index == count - 1
                           ? "border-top-right-radius:5px;border-bottom-right-radius:5px;"
                           : "";
  // Later segments drop their left border, since the neighbour's right border already draws the
  // line between them.
  const char* left = index == 0 ? "" : "border-left:none;";
  // Both inserts must follow the border shorthand: in a style sheet the later declaration wins, so
  // "border-left:none" placed first would be undone.
  setStyleSheet(QStringLiteral("QPushButton{border:1px solid palette(mid);%1%2"
                               "background:palette(button);padding:4px 14px;}"
                               "QPushButton:checked{background:palette(highlight);"
                               "color:palette(highlighted-text);}")
                    .arg(QLatin1String(radius), QLatin1String(left)));
}

PermissionRow::PermissionRow(const QString& objectPrefix, std::function<void()> action,
                             QWidget* parent)
    : QWidget(parent),
      icon_(new QLabel(this)),
      title_(new QLabel(this)),
      detail_(new QLabel(this)),
      grantedText_(new QLabel(QStringLiteral("Diizinkan"), this)),
      button_(new QPushButton(QStringLiteral("Buka Pengaturan"), this)) {
  setObjectName(objectPrefix + QStringLiteral("Row"));
  icon_->setObjectName(objectPrefix + QStringLiteral("Icon"));
  title_->setObjectName(objectPrefix + QStringLiteral("Title"));
  detail_->setObjectName(objectPrefix + QStringLiteral("Detail"));
  grantedText_->setObjectName(objectPrefix + QStringLiteral("Granted"));
  button_->setObjectName(objectPrefix + QStringLiteral("Button"));
  icon_->setFixedSize(20, 20);
  // Done here and not in render(), because the scaling compounds: 10 pt becomes 8.5, and a second
  // pass would make it about 7.2.
  useCaptionFont(detail_);
  useSecondaryColor(detail_);
  useCaptionFont(grantedText_);
  useSecondaryColor(grantedText_);

  auto* text = new QVBoxLayout;
  text->setSpacing(1);
  text->setContentsMargins(0, 0, 0, 0);
  text->addWidget(title_);
  text->addWidget(detail_);

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->addWidget(icon_, 0, Qt::AlignVCenter);
  row->addLayout(text);
  // The stretch takes the spare width, which keeps the granted text and the button at the right
  // edge.
  row->addStretch(1);
  row->addWidget(grantedText_, 0, Qt::AlignVCenter);
  row->addWidget(button_, 0, Qt::AlignVCenter);
  // The action is called unchecked, so it must not be empty.
  QObject::connect(button_, &QPushButton::clicked, this,
                   [action = std::move(action)] { action(); });
}

void PermissionRow::render(const PermissionRowModel& model) {
  title_->setText(QString::fromStdString(model.title));
  detail_->setText(QString::fromStdString(model.detail));
  if (model.symbol != symbol_) {
    symbol_ = model.symbol;
    icon_->setPixmap(
        symbolPixmap(model.symbol, statusQColor(model.symbolColor), 18, devicePixelRatioF()));
    icon_->setAccessibleName(QString::fromStdString(model.symbol));
  }
  // The two flags are applied independently; nothing here makes them exclusive, so the model
  // decides. A hidden widget takes no room in the row.
  grantedText_->setVisible(model.granted);
  button_->setVisible(model.showsButton);
}

namespace {

// A font has its size in points or in pixels, and the unused one reads as -1, hence the tests. 10
// pt by 1.55 gives 15.5 pt; 13 px by 0.85 gives 11.05, rounded to 11. The floor of 1 is there
// because Qt rejects a pixel size of 0.
QFont scaled(QFont font, qreal factor) {
  if (font.pointSizeF() > 0) {
    font.setPointSizeF(font.pointSizeF() * factor);
  } else if (font.pixelSize() > 0) {
    font.setPixelSize(qMax(1, qRound(font.pixelSize() * factor)));
  }
  return font;
}

}  // namespace

void useTitle2Font(QWidget* widget) {
  QFont font = scaled(widget->font(), 1.55);
  font.setBold(true);
  widget->setFont(font);
}

void useHeadlineFont(QWidget* widget) {
  QFont font = scaled(widget->font(), 1.1);
  font.setWeight(QFont::DemiBold);
  widget->setFont(font);
}

void useCaptionFont(QWidget* widget) {
  QFont font = scaled(widget->font(), 0.85);
  widget->setFont(font);
}

QColor secondaryColor(const QWidget* widget) {
  // The text colour at reduced strength over the window colour, as the
  // platform's secondary label colour is.
  QColor text = widget->palette().color(QPalette::WindowText);
  QColor back = widget->palette().color(QPalette::Window);
  // Black text on a white window gives 0 * 0.55 + 1 * 0.45 = 0.45 in each channel, an opaque grey.
  const qreal a = 0.55;
  return QColor::fromRgbF(text.redF() * a + back.redF() * (1 - a),
                          text.greenF() * a + back.greenF() * (1 - a),
                          text.blueF() * a + back.blueF() * (1 - a));
}

void useSecondaryColor(QWidget* widget) {
  QPalette palette = widget->palette();
  // The blend is computed from the palette as it is at this call and stored as a fixed colour.
  palette.setColor(QPalette::WindowText, secondaryColor(widget));
  widget->setPalette(palette);
}

}  // namespace tavelo
