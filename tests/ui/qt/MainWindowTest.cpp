/*
 * These tests show a real main window and check both directions of its traffic. In one direction a
 * test changes AppState through its setters, the view renders a loop turn later, and the test
 * reads the widgets back by object name. In the other it clicks a button and checks which AppState
 * callback ran. Because rendering is deferred, assertions about changed state come after settle()
 * or another wait on renderCount(); reading sooner would show the previous texts.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "ui/qt/Icons.h"
#include "ui/qt/MainWindowController.h"
#include "ui/qt/QtTestApp.h"
#include "ui/qt/StatusRowTable.h"

namespace tavelo {
namespace {

using testing::spinUntil;

// The lookup is recursive, so nesting in group boxes does not matter, but the object names must
// stay as they are here. A missing widget or a wrong type T is recorded as a failure and null is
// returned, without stopping the test.
template <typename T = QWidget>
T* child(QWidget* root, const char* name) {
  T* found = root->findChild<T*>(QLatin1String(name));
  EXPECT_NE(found, nullptr) << name;
  return found;
}

// The null check keeps a missing label from crashing the run: child() has already recorded the
// failure, and the empty string only lets the remaining checks go on.
QString text(QWidget* root, const char* name) {
  auto* l = child<QLabel>(root, name);
  return l ? l->text() : QString();
}

// Lets the view's coalesced render run.
void settle(MainView* view) {
  // The count is read on entry, so settle() has to be called straight after the setters, before
  // the event loop turns. Had the render already run, this would wait for one more. A timeout is
  // not reported here; the assertions that follow show the stale widgets instead.
  const int before = view->renderCount();
  spinUntil([&] { return view->renderCount() > before; }, 1000);
}

QString q(const std::string& s) { return QString::fromStdString(s); }

TEST(MainWindow, ShowsEachStatusRowAsTheTableSays) {
  for (const auto& row : testing::statusRows()) {
    SCOPED_TRACE(row.name);
    // Each row gets its own state and window, so no value set by an earlier row can make a later
    // one pass.
    AppState state;
    MainWindowController controller(state);
    controller.show();
    MainView* view = controller.view();
    // The row is applied after the window is shown, so the expected texts have to arrive through
    // an update and not just through construction.
    row.apply(state);
    settle(view);
    EXPECT_EQ(child<StatusDot>(view, "statusDot")->color(), statusQColor(row.color));
    EXPECT_EQ(text(view, "statusTitle"), q(row.title));
    EXPECT_EQ(text(view, "statusDetail"), q(row.detail));
    // A row without a device line expects the label to exist with empty text, not to be absent.
    EXPECT_EQ(text(view, "deviceLine"), q(row.deviceLine.value_or("")));
    // isVisible() is true only when the parents are shown too, which is why show() comes first.
    // The granted label and the button exclude each other: exactly one is visible for each
    // permission.
    EXPECT_EQ(child(view, "screenPermGranted")->isVisible(), row.screenGranted);
    EXPECT_EQ(child(view, "screenPermButton")->isVisible(), !row.screenGranted);
    EXPECT_EQ(child(view, "axPermGranted")->isVisible(), row.axGranted);
    EXPECT_EQ(child(view, "axPermButton")->isVisible(), !row.axGranted);
    // Text can be read from hidden widgets too, so these two checks hold for every row whichever
    // of the pair is showing.
    EXPECT_EQ(text(view, "screenPermGranted"), "Diizinkan");
    EXPECT_EQ(child<QPushButton>(view, "screenPermButton")->text(), "Buka Pengaturan");
    // The expectation comes from the state after the row was applied: refreshing is possible only
    // while connected, whereas the two buttons below stay enabled in every row.
    EXPECT_EQ(child(view, "refreshButton")->isEnabled(), state.connected());
    EXPECT_TRUE(child(view, "displaysButton")->isEnabled());
    EXPECT_TRUE(child(view, "quitButton")->isEnabled());
    EXPECT_TRUE(child<QPushButton>(view, "segment_seimbang")->isChecked());
    EXPECT_FALSE(child<QPushButton>(view, "segment_besar")->isChecked());
    EXPECT_FALSE(child<QPushButton>(view, "segment_luas")->isChecked());
    // The size in front appears once a row has been applied. A fresh state shows the same hint
    // without it, as FixedTextsAndPauseLooks checks.
    EXPECT_EQ(text(view, "presetHint"), "1560×720 — tajam dan cukup luas (disarankan)");
    EXPECT_EQ(view->width(), 440);
    EXPECT_EQ(controller.window()->width(), 440);
  }
}

TEST(MainWindow, APlatformWithoutSettingsPagesShowsItsTextsAndNoButtons) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  MainView* view = controller.view();
  platform::PermissionTexts texts;
  texts.boxTitle = "Dukungan server X";
  texts.screenTitle = "Tangkapan layar";
  texts.screenDetail = "Server X tidak punya DAMAGE";
  // Without settings pages there is nothing for a button to open, so both permission buttons must
  // stay hidden even though neither permission is granted.
  texts.settingsPages = false;
  state.setPermissionTexts(texts);
  // Denied permissions are the case in which the buttons would normally show, so setting both to
  // false is what gives the checks below their meaning.
  state.setScreenPerm(false);
  state.setAxPerm(false);
  state.setDisplaysHint("Tidak ada alat pengatur monitor. Pasang arandr.");
  settle(view);
  EXPECT_EQ(child<QGroupBox>(view, "permissionsBox")->title(), "Dukungan server X");
  EXPECT_EQ(text(view, "screenPermTitle"), "Tangkapan layar");
  EXPECT_EQ(text(view, "screenPermDetail"), "Server X tidak punya DAMAGE");
  EXPECT_FALSE(child(view, "screenPermButton")->isVisible());
  EXPECT_FALSE(child(view, "axPermButton")->isVisible());
  EXPECT_FALSE(child(view, "screenPermGranted")->isVisible());
  EXPECT_TRUE(child(view, "displaysHint")->isVisible());
  EXPECT_EQ(text(view, "displaysHint"), "Tidak ada alat pengatur monitor. Pasang arandr.");
  // An empty hint hides the label entirely; clearing only its text would leave it visible.
  state.setDisplaysHint("");
  settle(view);
  EXPECT_FALSE(child(view, "displaysHint")->isVisible());
}

TEST(MainWindow, FixedTextsAndPauseLooks) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  MainView* view = controller.view();
  // No settle() is needed here: nothing has been changed since show(), so these texts must be in
  // place as soon as the window is.
  EXPECT_EQ(controller.window()->windowTitle(), "Tavelo");
  EXPECT_EQ(text(view, "title"), "Tavelo");
  EXPECT_EQ(text(view, "subtitle"), "HP Android jadi layar kedua lewat USB");
  EXPECT_EQ(text(view, "screenPermTitle"), "Perekaman Layar");
  EXPECT_EQ(text(view, "screenPermDetail"), "Untuk menampilkan layar ke HP");
  EXPECT_EQ(text(view, "axPermTitle"), "Aksesibilitas");
  EXPECT_EQ(text(view, "axPermDetail"), "Agar sentuhan di HP bisa mengklik");
  EXPECT_EQ(child<QGroupBox>(view, "permissionsBox")->title(), "Izin sistem");
  EXPECT_EQ(child<QGroupBox>(view, "presetBox")->title(), "Ukuran tampilan di HP");
  EXPECT_EQ(child<QGroupBox>(view, "statusBox")->title(), "");
  EXPECT_EQ(child<QPushButton>(view, "segment_besar")->text(), "Teks besar");
  EXPECT_EQ(child<QPushButton>(view, "segment_seimbang")->text(), "Seimbang");
  EXPECT_EQ(child<QPushButton>(view, "segment_luas")->text(), "Luas");
  EXPECT_EQ(child<QPushButton>(view, "refreshButton")->text(), "Segarkan gambar");
  EXPECT_EQ(child<QPushButton>(view, "displaysButton")->text(), "Atur posisi monitor…");
  EXPECT_EQ(child<QPushButton>(view, "quitButton")->text(), "Keluar Tavelo");
  EXPECT_EQ(text(view, "gestureHelp"),
            "Di HP: ketuk = klik · geser = seret · tekan lama = klik kanan · dua jari = scroll");
  EXPECT_EQ(text(view, "presetHint"), "tajam dan cukup luas (disarankan)");

  // The pointer is fetched once and used for all looks, so the view has to update this button in
  // place; replacing it would leave the pointer dangling.
  auto* pause = child<QPushButton>(view, "pauseButton");
  // The first look is repeated at the end so that the way back from paused is checked as well as
  // the way in.
  struct Look {
    bool paused;
    const char* title;
    const char* symbol;
    QColor tint;
  } looks[] = {
      {false, "Hentikan", "stop.fill", statusQColor(StatusColor::red)},
      {true, "Mulai lagi", "play.fill", view->palette().color(QPalette::Highlight)},
      {false, "Hentikan", "stop.fill", statusQColor(StatusColor::red)},
  };
  for (const auto& look : looks) {
    SCOPED_TRACE(look.title);
    state.setPaused(look.paused);
    settle(view);
    EXPECT_EQ(pause->text(), look.title);
    // An icon's pixels are hard to compare, so the button carries the symbol name and tint as
    // properties. If "tint" were missing, value<QColor>() would give an invalid colour, which
    // equals neither expected one. The icon check after it only proves that something was drawn.
    EXPECT_EQ(pause->property("symbol").toString(), look.symbol);
    EXPECT_EQ(pause->property("tint").value<QColor>(), look.tint);
    EXPECT_FALSE(pause->icon().isNull());
  }
}

TEST(MainWindow, EveryButtonAndSegmentCallsItsCallbackOnceAndChoosingDoesNotSelect) {
  AppState state;
  // Counts are kept per callback name, and a name has no entry until it is first called or looked
  // up with [].
  std::map<std::string, int> calls;
  std::vector<std::string> presets;
  state.onRefresh = [&] { ++calls["onRefresh"]; };
  state.onDisplays = [&] { ++calls["onDisplays"]; };
  state.onScreenPerm = [&] { ++calls["onScreenPerm"]; };
  state.onAXPerm = [&] { ++calls["onAXPerm"]; };
  state.onTogglePause = [&] { ++calls["onTogglePause"]; };
  state.onQuit = [&] { ++calls["onQuit"]; };
  state.onPreset = [&](const std::string& key) { presets.push_back(key); };
  state.setConnected(true);  // so that "Segarkan gambar" can be clicked
  MainWindowController controller(state);
  controller.show();
  MainView* view = controller.view();

  const std::pair<const char*, const char*> buttons[] = {
      {"refreshButton", "onRefresh"},       {"displaysButton", "onDisplays"},
      {"screenPermButton", "onScreenPerm"}, {"axPermButton", "onAXPerm"},
      {"pauseButton", "onTogglePause"},     {"quitButton", "onQuit"},
  };
  for (const auto& [button, slot] : buttons) {
    SCOPED_TRACE(button);
    auto before = calls;
    QTest::mouseClick(child<QPushButton>(view, button), Qt::LeftButton);
    EXPECT_EQ(calls[slot], 1);
    // Undoing the expected count must give back the earlier map. On the first click before is {}
    // and calls is {onRefresh: 1}; this line makes both {onRefresh: 0}, since before[slot] inserts
    // a zero. Any other callback that ran would leave a difference. The count then goes back to 1
    // for the next round.
    calls[slot] = before[slot];
    EXPECT_EQ(calls, before) << "no other callback may run";
    calls[slot] = 1;
  }

  // "seimbang" comes last and is already selected, which covers a click on the current segment: it
  // must still report its key and must not uncheck itself.
  for (const char* key : {"besar", "luas", "seimbang"}) {
    SCOPED_TRACE(key);
    presets.clear();
    QTest::mouseClick(child<QPushButton>(view, (std::string("segment_") + key).c_str()),
                      Qt::LeftButton);
    // The wait gives a late render the chance to move the selection, which the checks below would
    // then catch.
    settle(view);
    EXPECT_EQ(presets, std::vector<std::string>{key});
    // The controller has not published anything: "seimbang" stays selected.
    EXPECT_EQ(state.presetKey(), "seimbang");
    EXPECT_TRUE(child<QPushButton>(view, "segment_seimbang")->isChecked());
    EXPECT_EQ(child<QPushButton>(view, (std::string("segment_") + key).c_str())->isChecked(),
              std::string(key) == "seimbang");
  }
  // Once the controller publishes the key, the picker follows.
  state.setPresetKey("luas");
  settle(view);
  EXPECT_TRUE(child<QPushButton>(view, "segment_luas")->isChecked());
  EXPECT_FALSE(child<QPushButton>(view, "segment_seimbang")->isChecked());
}

TEST(MainWindow, CallbacksWiredAfterTheWindowExistsAreTheOnesCalled) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  // This click comes before the test has assigned onQuit and must do no harm.
  QTest::mouseClick(child<QPushButton>(controller.view(), "quitButton"), Qt::LeftButton);
  int quits = 0;
  state.onQuit = [&] { ++quits; };
  QTest::mouseClick(child<QPushButton>(controller.view(), "quitButton"), Qt::LeftButton);
  // The button has to look up onQuit when clicked. A copy taken while the window was built would
  // miss the assignment above and leave this at 0.
  EXPECT_EQ(quits, 1);
}

TEST(MainWindow, DisabledRefreshIgnoresClicks) {
  AppState state;
  int refreshes = 0;
  state.onRefresh = [&] { ++refreshes; };
  // The state is never connected here, so the refresh button stays disabled.
  MainWindowController controller(state);
  controller.show();
  QTest::mouseClick(child<QPushButton>(controller.view(), "refreshButton"), Qt::LeftButton);
  EXPECT_EQ(refreshes, 0);
}

TEST(MainWindow, NotificationsInOneLoopTurnShareOneRender) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  MainView* view = controller.view();
  const int before = view->renderCount();
  // A whole status refresh: eight assignments in one turn.
  state.setConnected(true);
  state.setDevices({"A1"});
  state.setLatencyMs(20);
  state.setScreenPerm(true);
  state.setAxPerm(true);
  state.setAdbFound(true);
  state.setDisplayActive(true);
  state.setPaused(false);
  // The loop has not turned since the setters, so a render at this point would mean that a setter
  // drew directly.
  EXPECT_EQ(view->renderCount(), before) << "rendering waits for the next turn";
  ASSERT_TRUE(spinUntil([&] { return view->renderCount() > before; }));
  // Keeping the loop running after the first render gives a second one time to show up; without it
  // the exact count below could pass too early.
  testing::spinFor(30);
  EXPECT_EQ(view->renderCount(), before + 1);
  // The render saw the stored values, not the ones before the last assignment.
  EXPECT_EQ(text(view, "statusDetail"), "Lag ±20 ms");
}

TEST(MainWindow, ShowTwiceCreatesOnceClosingHidesAndShowBringsTheSameWindowBack) {
  AppState state;
  MainWindowController controller(state);
  int created = 0;
  // The hook has to be set before the first show(), because that is when the window is created;
  // until then window() is null.
  controller.onWindowCreated = [&](QMainWindow&) { ++created; };
  EXPECT_EQ(controller.window(), nullptr);
  controller.show();
  QMainWindow* first = controller.window();
  ASSERT_NE(first, nullptr);
  first->move(123, 77);
  // The position is read back instead of assuming (123, 77), since the window system may place the
  // window elsewhere.
  const QPoint where = first->pos();
  controller.show();
  EXPECT_EQ(controller.window(), first);
  EXPECT_EQ(created, 1);
  EXPECT_TRUE(first->isVisible());

  EXPECT_TRUE(first->close());
  EXPECT_FALSE(first->isVisible());
  EXPECT_EQ(controller.window(), first) << "closing must not destroy the window";
  controller.show();
  EXPECT_EQ(controller.window(), first);
  EXPECT_TRUE(first->isVisible());
  EXPECT_EQ(first->pos(), where);
  EXPECT_EQ(created, 1);

  // show() must also restore a minimised window, not merely make a hidden one visible.
  first->showMinimized();
  controller.show();
  EXPECT_FALSE(first->isMinimized());
}

TEST(MainWindow, IsNotResizable) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  QMainWindow* window = controller.window();
  // Equal minimum and maximum sizes are what fix the window, so the resize to 800 below is clamped
  // back to a width of 440.
  EXPECT_EQ(window->minimumSize(), window->maximumSize());
  EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
  window->resize(800, 900);
  EXPECT_EQ(window->width(), 440);
}

// A status that wraps, a device line that comes and goes and the hint about
// a missing display tool must not move a single button under the pointer.
TEST(MainWindow, ButtonsStayPutWhateverTheStatusSays) {
  AppState state;
  MainWindowController controller(state);
  controller.show();
  MainView* view = controller.view();
  const char* buttons[] = {"refreshButton", "displaysButton", "pauseButton", "quitButton",
                           "segment_besar"};
  // Positions are taken relative to the view, so moving the window or adding something above the
  // view does not count as a button moving.
  auto places = [&] {
    std::vector<QPoint> out;
    for (const char* name : buttons) out.push_back(child(view, name)->mapTo(view, QPoint(0, 0)));
    return out;
  };
  const auto first = places();
  const int height = view->height();
  // All rows share one window here, unlike in the table test, so the steps from one status to the
  // next are covered too.
  for (const auto& row : testing::statusRows()) {
    SCOPED_TRACE(row.name);
    row.apply(state);
    settle(view);
    EXPECT_EQ(places(), first);
  }
  state.setDevices({"A1", "B2"});
  state.setDisplaysHint(
      "Tidak ada alat pengatur monitor. Pasang arandr (sudo apt-get install arandr), lalu coba "
      "lagi.");
  settle(view);
  EXPECT_EQ(places(), first) << "the hint goes below every button";
  EXPECT_GT(view->height(), height) << "the hint needs room of its own";
  state.setDisplaysHint("");
  settle(view);
  EXPECT_EQ(view->height(), height);
  // The window may follow the view's new height later than the render, so this polls instead of
  // checking once.
  EXPECT_TRUE(spinUntil([&] { return controller.window()->height() >= view->height(); }, 2000));
}

}  // namespace
}  // namespace tavelo
