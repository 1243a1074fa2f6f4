#pragma once
// Small widgets of the main window: the status dot, a segment of the preset
// picker and a permission row. GUI thread only.

#include <QColor>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <functional>

#include "ui/qt/MainViewModel.h"

namespace tavelo {

// A filled 12 x 12 circle in the status colour.
class StatusDot final : public QWidget {
 public:
  explicit StatusDot(QWidget* parent = nullptr);
  void setColor(const QColor& color);
  QColor color() const { return color_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// A segment of the picker. Clicking reports the choice but never moves the
// selection: only the published preset key does (the window renders it).
class SegmentButton final : public QPushButton {
 public:
  SegmentButton(const QString& label, int index, int count, QWidget* parent = nullptr);

 protected:
  void nextCheckState() override {}
};

// Icon, title over detail, and either "Diizinkan" or a "Buka Pengaturan"
// button that calls the row's action.
class PermissionRow final : public QWidget {
 public:
  PermissionRow(const QString& objectPrefix, std::function<void()> action,
                QWidget* parent = nullptr);
  void render(const PermissionRowModel& model);

 private:
  QLabel* icon_;
  QLabel* title_;
  QLabel* detail_;
  QLabel* grantedText_;
  QPushButton* button_;
  std::string symbol_;
};

// Font and colour roles of the layout, on the platform's defaults.
void useTitle2Font(QWidget* widget);
void useHeadlineFont(QWidget* widget);
void useCaptionFont(QWidget* widget);
void useSecondaryColor(QWidget* widget);
QColor secondaryColor(const QWidget* widget);

}  // namespace tavelo
