#pragma once
// The main window's content: header, status box, permissions box, preset
// picker, picture row, control row and gesture help, 440 points wide with 20
// points of padding, as tall as its content. It reads only AppState and acts
// only through AppState's callback slots, looked up at the moment of the
// click (start-up may wire them after the view exists).
//
// Re-rendering: every AppState notification schedules one render on the next
// turn of the event loop; notifications in the same turn share it. That also
// matters for correctness: AppState notifies before it stores the new value.
//
// GUI thread only. `state` must outlive the view.

#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <array>

#include "ui/AppState.h"
#include "ui/qt/MainViewModel.h"
#include "ui/qt/MainViewParts.h"

namespace tavelo {

class MainView final : public QWidget {
 public:
  static constexpr int kWidth = 440;
  static constexpr int kPadding = 20;

  explicit MainView(AppState& state, QWidget* parent = nullptr);
  ~MainView() override;

  // Renders the current state at once (also done on creation).
  void renderNow();
  // How many renders have run; lets tests see notifications coalesce.
  int renderCount() const { return renderCount_; }

  // The model behind what is on screen now.
  const MainViewModel& shown() const { return shown_; }

 private:
  void render(const MainViewModel& model);
  void scheduleRender();
  void fitHeight();
  QWidget* buildHeader();
  QGroupBox* buildStatusBox();
  QGroupBox* buildPermissionsBox();
  QGroupBox* buildPresetBox();
  QWidget* buildPictureRow();
  QWidget* buildControlRow();

  AppState& state_;
  int token_ = 0;
  bool renderPending_ = false;
  int renderCount_ = 0;
  MainViewModel shown_;

  StatusDot* statusDot_ = nullptr;
  QLabel* statusTitle_ = nullptr;
  QLabel* statusDetail_ = nullptr;
  QLabel* deviceLine_ = nullptr;
  PermissionRow* screenRow_ = nullptr;
  PermissionRow* axRow_ = nullptr;
  QGroupBox* permissionsBox_ = nullptr;
  QLabel* displaysHint_ = nullptr;
  std::array<SegmentButton*, 3> segments_{};
  QLabel* presetHint_ = nullptr;
  QPushButton* refreshButton_ = nullptr;
  QPushButton* pauseButton_ = nullptr;
  std::string pauseLook_;
};

}  // namespace tavelo
