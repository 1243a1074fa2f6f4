/*
 * Builds the main window's widgets once and afterwards only pushes new values into them. The
 * constructor stacks the results of the build helpers in one column, subscribes to AppState and
 * renders at once, so the helpers must have filled the widget pointers by then. Later
 * notifications go through scheduleRender, which queues a renderNow; that derives a fresh
 * MainViewModel and hands it to render. Clicks travel the other way, into AppState, and their
 * handlers change no widget here: a result becomes visible through a later render. Each render
 * ends by fitting the view's height to its content.
 */
#include "ui/qt/MainView.h"

#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QMetaObject>
#include <QVBoxLayout>

#include "ui/qt/Icons.h"

namespace tavelo {
namespace {

QFrame* divider(QWidget* parent) {
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  return line;
}

// The object name is the handle by which findChild and style sheets can reach the label. It is
// read as Latin-1, so keep it to plain ASCII.
QLabel* label(const QString& text, const char* name, QWidget* parent) {
  auto* l = new QLabel(text, parent);
  l->setObjectName(QLatin1String(name));
  return l;
}

// Constructing the layout with the box as parent also installs it, so call this once per box: Qt
// refuses a second layout on the same widget. The margins come to 10 on each side.
QVBoxLayout* boxLayout(QGroupBox* box, int spacing) {
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(4 + 6, 4 + 6, 4 + 6, 4 + 6);
  layout->setSpacing(spacing);
  return layout;
}

// The large control size of the platform: taller buttons, slightly larger text.
void makeLarge(QPushButton* button) {
  button->setMinimumHeight(32);
  QFont font = button->font();
  // A font sized in pixels reports -1 here and keeps its size, since Qt accepts only positive
  // point sizes. A 10 pt font becomes 10.8 pt.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() * 1.08);
  button->setFont(font);
}

}  // namespace

MainView::MainView(AppState& state, QWidget* parent) : QWidget(parent), state_(state) {
  setObjectName(QStringLiteral("mainView"));
  setFixedWidth(kWidth);
  // The layout and the widgets put in it end up as children of this view and are deleted with it,
  // so the raw pointer members need no delete.
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
  column->setSpacing(16);
  column->addWidget(buildHeader());
  column->addWidget(buildStatusBox());
  column->addWidget(buildPermissionsBox());
  column->addWidget(buildPresetBox());
  column->addWidget(buildPictureRow());
  column->addWidget(divider(this));
  column->addWidget(buildControlRow());
  auto* help = label(QStringLiteral("Di HP: ketuk = klik · geser = seret · tekan lama = klik "
                                    "kanan · dua jari = scroll"),
                     "gestureHelp", this);
  help->setWordWrap(true);
  useCaptionFont(help);
  useSecondaryColor(help);
  column->addWidget(help);
  // Last, so that coming and going it moves no button.
  displaysHint_ = label(QString(), "displaysHint", this);
  displaysHint_->setWordWrap(true);
  useCaptionFont(displaysHint_);
  useSecondaryColor(displaysHint_);
  displaysHint_->setVisible(false);
  column->addWidget(displaysHint_);

  // The prominent button takes the keys first (Space pauses and resumes), as
  // a dialog's default button does.
  pauseButton_->setFocus(Qt::OtherFocusReason);

  // Subscribed only once the widgets exist, because render uses their pointers unchecked. The
  // direct renderNow then fills the labels that were created empty without waiting for the event
  // loop.
  token_ = state_.subscribe([this] { scheduleRender(); });
  renderNow();
}

// The subscribed lambda captures this, so it must be removed before the view is gone.
MainView::~MainView() { state_.unsubscribe(token_); }

QWidget* MainView::buildHeader() {
  auto* header = new QWidget(this);
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  auto* icon = label(QString(), "appIcon", header);
  const qreal dpr = devicePixelRatioF();
  // Drawn in device pixels and then marked with the ratio, so the icon stays sharp while taking 60
  // logical pixels: at a ratio of 1.5 the pixmap is 90 pixels wide.
  QPixmap pixmap = appIconPixmap(qRound(60 * dpr));
  pixmap.setDevicePixelRatio(dpr);
  icon->setPixmap(pixmap);
  icon->setFixedSize(60, 60);
  row->addWidget(icon, 0, Qt::AlignVCenter);

  auto* texts = new QWidget(header);
  auto* text = new QVBoxLayout(texts);
  text->setContentsMargins(0, 0, 0, 0);
  text->setSpacing(2);
  auto* title = label(QStringLiteral("Tavelo"), "title", texts);
  useTitle2Font(title);
  auto* subtitle =
      label(QStringLiteral("HP Android jadi layar kedua lewat USB"), "subtitle", texts);
  useSecondaryColor(subtitle);
  text->addWidget(title);
  text->addWidget(subtitle);
  row->addWidget(texts, 0, Qt::AlignVCenter);
  row->addStretch(1);
  return header;
}

QGroupBox* MainView::buildStatusBox() {
  auto* box = new QGroupBox(this);
  box->setObjectName(QStringLiteral("statusBox"));
  auto* outer = boxLayout(box, 0);
  auto* row = new QHBoxLayout;
  row->setSpacing(10);
  statusDot_ = new StatusDot(box);
  statusDot_->setObjectName(QStringLiteral("statusDot"));
  row->addWidget(statusDot_, 0, Qt::AlignTop);

  auto* text = new QVBoxLayout;
  text->setSpacing(4);
  statusTitle_ = label(QString(), "statusTitle", box);
  useHeadlineFont(statusTitle_);
  statusDetail_ = label(QString(), "statusDetail", box);
  statusDetail_->setWordWrap(true);
  useSecondaryColor(statusDetail_);
  deviceLine_ = label(QString(), "deviceLine", box);
  useCaptionFont(deviceLine_);
  useSecondaryColor(deviceLine_);
  deviceLine_->setWordWrap(true);
  // Fixed heights whatever the texts say (a title of one line, a detail of up
  // to three, the device line's place kept while there is none), so that
  // the status box, and every button below it, stays where it is.
  statusTitle_->setFixedHeight(QFontMetrics(statusTitle_->font()).height());
  statusDetail_->setFixedHeight(QFontMetrics(statusDetail_->font()).lineSpacing() * 3);
  statusDetail_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  deviceLine_->setFixedHeight(QFontMetrics(deviceLine_->font()).height());
  text->addWidget(statusTitle_);
  text->addWidget(statusDetail_);
  text->addWidget(deviceLine_);
  row->addLayout(text, 1);
  outer->addLayout(row);
  return box;
}

QGroupBox* MainView::buildPermissionsBox() {
  auto* box = new QGroupBox(QStringLiteral("Izin sistem"), this);
  box->setObjectName(QStringLiteral("permissionsBox"));
  permissionsBox_ = box;
  auto* column = boxLayout(box, 8);
  // Both rows are kept as members because each render refills them from the model.
  screenRow_ = new PermissionRow(
      QStringLiteral("screenPerm"), [this] { state_.onScreenPerm(); }, box);
  axRow_ = new PermissionRow(
      QStringLiteral("axPerm"), [this] { state_.onAXPerm(); }, box);
  column->addWidget(screenRow_);
  column->addWidget(divider(box));
  column->addWidget(axRow_);
  return box;
}

QGroupBox* MainView::buildPresetBox() {
  auto* box = new QGroupBox(QStringLiteral("Ukuran tampilan di HP"), this);
  box->setObjectName(QStringLiteral("presetBox"));
  auto* column = boxLayout(box, 6);
  auto* picker = new QWidget(box);
  picker->setObjectName(QStringLiteral("presetPicker"));
  picker->setAccessibleName(QStringLiteral("Ukuran tampilan di HP"));
  auto* row = new QHBoxLayout(picker);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  // The loop index is at once the position in presetSegments(), in segments_ and on screen. render
  // relies on that when it compares selectedSegment with it.
  for (int i = 0; i < 3; ++i) {
    const PresetSegment& segment = presetSegments()[i];
    auto* button = new SegmentButton(QString::fromUtf8(segment.label), i, 3, picker);
    button->setObjectName(QStringLiteral("segment_") + QLatin1String(segment.key));
    // The click only reports the key, captured as a string of its own. Which segment is checked is
    // set again by render, from the preset key in the state.
    connect(button, &QPushButton::clicked, this,
            [this, key = std::string(segment.key)] { state_.onPreset(key); });
    segments_[i] = button;
    row->addWidget(button);
  }
  row->addStretch(1);
  column->addWidget(picker);
  presetHint_ = label(QString(), "presetHint", box);
  presetHint_->setWordWrap(true);
  useCaptionFont(presetHint_);
  useSecondaryColor(presetHint_);
  column->addWidget(presetHint_);
  return box;
}

QWidget* MainView::buildPictureRow() {
  auto* holder = new QWidget(this);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  // A member because render enables and disables it; the button beside it stays local, as this
  // class never changes it again.
  refreshButton_ = new QPushButton(QStringLiteral("Segarkan gambar"), holder);
  refreshButton_->setObjectName(QStringLiteral("refreshButton"));
  auto* displays = new QPushButton(QStringLiteral("Atur posisi monitor…"), holder);
  displays->setObjectName(QStringLiteral("displaysButton"));
  connect(refreshButton_, &QPushButton::clicked, this, [this] { state_.onRefresh(); });
  connect(displays, &QPushButton::clicked, this, [this] { state_.onDisplays(); });
  row->addWidget(refreshButton_);
  row->addWidget(displays);
  row->addStretch(1);
  return holder;
}

QWidget* MainView::buildControlRow() {
  auto* holder = new QWidget(this);
  auto* row = new QHBoxLayout(holder);
  row->setContentsMargins(0, 0, 0, 0);
  // Created without text or icon: render supplies both, together with the colours. The constructor
  // gives this button the focus, so it has to be built before that.
  pauseButton_ = new QPushButton(holder);
  pauseButton_->setObjectName(QStringLiteral("pauseButton"));
  makeLarge(pauseButton_);
  auto* quit = new QPushButton(QStringLiteral("Keluar Tavelo"), holder);
  quit->setObjectName(QStringLiteral("quitButton"));
  makeLarge(quit);
  connect(pauseButton_, &QPushButton::clicked, this, [this] { state_.onTogglePause(); });
  connect(quit, &QPushButton::clicked, this, [this] { state_.onQuit(); });
  row->addWidget(pauseButton_);
  row->addStretch(1);
  row->addWidget(quit);
  return holder;
}

void MainView::scheduleRender() {
  // One queued render serves every request made before it runs: five notifications in a row cost
  // one render.
  if (renderPending_) return;
  renderPending_ = true;
  // Queued on this view: dropped if the view is gone by then.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before rendering, so that a notification arriving during the render queues
        // another pass instead of being swallowed by the flag.
        renderPending_ = false;
        renderNow();
      },
      Qt::QueuedConnection);
}

void MainView::renderNow() { render(mainViewModel(state_)); }

// Writes all the model's values whatever has changed, so no widget keeps one from an earlier
// state. The pause button is the exception, guarded by its own check.
void MainView::render(const MainViewModel& m) {
  ++renderCount_;
  statusDot_->setColor(statusQColor(m.statusColor));
  statusTitle_->setText(QString::fromStdString(m.statusTitle));
  statusDetail_->setText(QString::fromStdString(m.statusDetail));
  // Without devices the label gets empty text and is not hidden, since hiding it would take its
  // fixed height out of the layout.
  deviceLine_->setText(m.deviceLine ? QString::fromStdString(*m.deviceLine) : QString());
  permissionsBox_->setTitle(QString::fromStdString(m.permissionsTitle));
  // This label really is hidden while there is no hint, so it takes no room; fitHeight then adapts
  // the height of the view.
  displaysHint_->setVisible(m.displaysHint.has_value());
  displaysHint_->setText(m.displaysHint ? QString::fromStdString(*m.displaysHint) : QString());
  screenRow_->render(m.screenPermRow);
  axRow_->render(m.axPermRow);
  // An empty optional equals no int, so an unknown preset key passes false to all three. With
  // index 1, only segments_[1] gets true.
  for (int i = 0; i < 3; ++i) segments_[i]->setChecked(m.selectedSegment == i);
  presetHint_->setText(QString::fromStdString(m.presetHint));
  refreshButton_->setEnabled(m.refreshEnabled);

  // The pause button's look changes only when its state does: restyling a
  // widget every second would cost a polish each time for nothing.
  if (pauseLook_ != m.pauseSymbol) {
    // pauseLook_ starts empty and the model's symbol never is, so the first render always gets
    // here. The symbol also stands for the title and the tint: mainViewModel derives all three
    // from the paused flag, and one that varied by itself would not pass this check.
    pauseLook_ = m.pauseSymbol;
    const QColor tint = m.pauseTint == PauseTint::red ? statusQColor(StatusColor::red)
                                                      : palette().color(QPalette::Highlight);
    pauseButton_->setText(QString::fromStdString(m.pauseTitle));
    pauseButton_->setIcon(symbolIcon(m.pauseSymbol, Qt::white));
    pauseButton_->setProperty("symbol", QString::fromStdString(m.pauseSymbol));
    pauseButton_->setProperty("tint", tint);
    // A style sheet background replaces the native button look, its pressed state included, so the
    // second rule supplies a pressed shade: darker(120) divides the brightness by 1.2.
    pauseButton_->setStyleSheet(
        QStringLiteral("QPushButton{background:%1;color:white;border:none;border-radius:6px;"
                       "padding:6px 16px;}"
                       "QPushButton:pressed{background:%2;}")
            .arg(tint.name(), tint.darker(120).name()));
  }
  shown_ = m;
  // Has to follow the text and visibility changes above, because the height depends on them.
  fitHeight();
}

void MainView::fitHeight() {
  // The height is what the content needs at the fixed width.
  QLayout* column = layout();
  // Those changes only mark the layout as outdated; activating it here makes the sizes read below
  // current.
  column->activate();
  // Word-wrapped labels make the height depend on the width, so the column is asked for its height
  // at kWidth. The size hint serves a column without that dependency.
  const int height =
      column->hasHeightForWidth() ? column->heightForWidth(kWidth) : column->sizeHint().height();
  // The minimum is compared too because a view can already have the right height without being
  // fixed to it. When both match, nothing is set and no further layout work is caused.
  if (height != this->height() || minimumHeight() != height) setFixedHeight(height);
}

}  // namespace tavelo
