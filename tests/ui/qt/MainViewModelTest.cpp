/*
 * Checks the step from AppState to what the main window shows: the status row with its colour, the
 * permission rows, the preset choice and the pause button. mainViewModel turns the state into a
 * plain value, so the tests set up a state, build a model and compare fields, with no widgets
 * involved. After a change of state a new model has to be built; an earlier one keeps its old
 * values.
 */
#include <gtest/gtest.h>

#include "ui/qt/MainViewModel.h"
#include "ui/qt/StatusRowTable.h"

namespace tavelo {
namespace {

TEST(MainViewModel, EachStatusRowShowsItsColourTextsDevicesAndPermissionRows) {
  // The rows come from a table in StatusRowTable.h; each can apply itself to a state and carries
  // the texts and colours expected from it.
  auto rows = testing::statusRows();
  // Forwards, then backwards: no row may depend on the one before it.
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t n = 0; n < rows.size(); ++n) {
      // The second pass counts from the end: with 5 rows, n = 0 picks row 4 and n = 4 picks row 0.
      const auto& row = rows[pass == 0 ? n : rows.size() - 1 - n];
      SCOPED_TRACE(row.name);
      // A new state for each row, so anything carried over could only come from mainViewModel
      // itself.
      AppState state;
      row.apply(state);
      MainViewModel m = mainViewModel(state);
      EXPECT_EQ(m.statusColor, row.color);
      EXPECT_EQ(m.statusTitle, row.title);
      EXPECT_EQ(m.statusDetail, row.detail);
      EXPECT_EQ(m.deviceLine, row.deviceLine);
      EXPECT_EQ(m.screenPermRow.granted, row.screenGranted);
      EXPECT_EQ(m.axPermRow.granted, row.axGranted);
      // Refreshing depends on the connection alone, whatever the colour or the permissions of the
      // row.
      EXPECT_EQ(m.refreshEnabled, state.connected());
    }
  }
}

TEST(MainViewModel, AFreshStateShowsTheNothingPluggedInRowNotTheAdbOne) {
  AppState state;
  MainViewModel m = mainViewModel(state);
  // A fresh AppState has adbFound set to true, so the plain gray row appears and not the one about
  // adb.
  EXPECT_EQ(m.statusColor, StatusColor::gray);
  EXPECT_EQ(m.statusTitle, "Colokkan HP lewat USB");
  EXPECT_FALSE(m.deviceLine.has_value());
  EXPECT_FALSE(m.refreshEnabled);
  EXPECT_FALSE(m.screenPermRow.granted);
  EXPECT_FALSE(m.axPermRow.granted);
  // The initial preset key is seimbang, the middle one of three segments.
  EXPECT_EQ(m.selectedSegment, 1);
  EXPECT_EQ(m.presetHint, "tajam dan cukup luas (disarankan)") << "no sizes yet: no dash";
}

TEST(MainViewModel, APortThatCannotBeHadIsShownRedUntilItIsListenedOnAgain) {
  AppState state;
  // Three lesser conditions are set underneath the port fault: a missing adb, a connection and an
  // encoder error. Each would change the row if the fault did not outrank it.
  state.setAdbFound(false);  // outranked, as a failing encoder would be
  state.setConnected(true);
  state.setEncodeError("encode gagal -1");
  state.setPortFaults({{27183, "Address already in use"}});
  MainViewModel m = mainViewModel(state);
  EXPECT_EQ(m.statusColor, StatusColor::red);
  EXPECT_EQ(m.statusTitle, "Port 27183 dipakai program lain");
  // Same port, other reason: the title now quotes the system's words, and the detail speaks only
  // of trying again.
  state.setPortFaults({{27183, "Permission denied"}});
  m = mainViewModel(state);
  EXPECT_EQ(m.statusTitle, "Port 27183 tidak bisa dibuka (Permission denied)");
  EXPECT_EQ(m.statusDetail,
            "HP tidak bisa tersambung selama itu. Tavelo mencoba lagi setiap 2 detik.")
      << "no other program to close";
  state.setPortFaults({});
  // With the fault gone the next condition in rank appears. That is the encoder error, ahead of
  // the missing adb, since the state is still connected.
  EXPECT_EQ(mainViewModel(state).statusTitle, "Gambar tidak terkirim");
}

TEST(MainViewModel, TheAdbRowNamesTheWayToGetItOnThisSystem) {
  AppState state;
  state.setAdbFound(false);
  EXPECT_EQ(mainViewModel(state).statusDetail,
            "Pasang Android SDK platform-tools agar adb tersedia. Tavelo mencarinya lagi setiap 2 "
            "detik.");
  // The hint replaces only the first sentence; the one about searching again every 2 seconds stays
  // behind it.
  state.setAdbHint("Pasang adb: sudo apt install adb.");
  EXPECT_EQ(mainViewModel(state).statusDetail,
            "Pasang adb: sudo apt install adb. Tavelo mencarinya lagi setiap 2 detik.");
}

TEST(MainViewModel, ThePagesPortThatCannotBeHadIsShownRedUntilItIsListenedOnAgain) {
  AppState state;
  state.setAdbFound(true);
  // Only the second port fails here, and that alone is enough for the red row.
  state.setPortFaults({{27184, "Address already in use"}});
  MainViewModel m = mainViewModel(state);
  EXPECT_EQ(m.statusColor, StatusColor::red);
  EXPECT_EQ(m.statusTitle, "Port 27184 dipakai program lain");
  state.setPortFaults({});
  EXPECT_EQ(mainViewModel(state).statusTitle, "Colokkan HP lewat USB");
}

TEST(MainViewModel, LatencyRoundsHalfAwayFromZero) {
  // The last value would not fit an integer type, so it is held at an upper limit before it is
  // turned into text.
  const std::pair<double, const char*> cases[] = {{12.5, "Lag ±13 ms"},
                                                  {12.4, "Lag ±12 ms"},
                                                  {0.5, "Lag ±1 ms"},
                                                  {0.2, "Lag ±0 ms"},
                                                  {1e300, "Lag ±86400000 ms"}};
  for (const auto& [ms, text] : cases) {
    SCOPED_TRACE(ms);
    AppState state;
    state.setConnected(true);
    // Without this permission a connected state shows the row about missing screen capture, and
    // the lag would not appear.
    state.setScreenPerm(true);
    state.setLatencyMs(ms);
    EXPECT_EQ(mainViewModel(state).statusDetail, text);
  }
  AppState negative;
  negative.setConnected(true);
  negative.setScreenPerm(true);
  negative.setLatencyMs(-3);
  // A negative latency reads as not measured yet. The tray's status line leaves the lag out in
  // that case, while the window says it is being measured.
  EXPECT_EQ(mainViewModel(negative).statusDetail, "Mengukur lag…");
}

TEST(MainViewModel, PermissionRowsCarryTheirTextsSymbolsAndColours) {
  AppState state;
  // Only one permission is granted, so a single model shows both looks: the green check mark and
  // the orange exclamation mark.
  state.setScreenPerm(true);
  MainViewModel m = mainViewModel(state);
  EXPECT_EQ(m.screenPermRow.title, "Perekaman Layar");
  EXPECT_EQ(m.screenPermRow.detail, "Untuk menampilkan layar ke HP");
  EXPECT_EQ(m.screenPermRow.symbol, "checkmark.circle.fill");
  EXPECT_EQ(m.screenPermRow.symbolColor, StatusColor::green);
  EXPECT_EQ(m.axPermRow.title, "Aksesibilitas");
  EXPECT_EQ(m.axPermRow.detail, "Agar sentuhan di HP bisa mengklik");
  EXPECT_EQ(m.axPermRow.symbol, "exclamationmark.circle.fill");
  EXPECT_EQ(m.axPermRow.symbolColor, StatusColor::orange);
}

TEST(MainViewModel, ThePlatformsTextsNameTheGrantsAndWithoutPagesNoButtonShows) {
  AppState state;
  EXPECT_EQ(mainViewModel(state).permissionsTitle, "Izin sistem");
  // The button shows here although nothing is granted; further down it is gone for the same
  // missing permission, because the platform has no settings page.
  EXPECT_TRUE(mainViewModel(state).screenPermRow.showsButton) << "the defaults: a page to open";
  platform::PermissionTexts linux;
  linux.boxTitle = "Dukungan server X";
  linux.screenTitle = "Tangkapan layar";
  linux.screenDetail = "Server X tidak punya DAMAGE";
  linux.axTitle = "Sentuhan";
  linux.axDetail = "XTEST di server X, untuk klik";
  linux.screenMissingTitle = "Tersambung, tapi layar tidak bisa ditangkap";
  linux.screenMissingDetail = "Server X ini tidak punya DAMAGE.";
  // Governs the buttons only; the rows with their titles and symbols remain.
  linux.settingsPages = false;
  state.setPermissionTexts(linux);
  // Touch is granted and the screen is not, so the rows differ, and being connected without the
  // screen selects the platform's own screenMissing texts for the status.
  state.setAxPerm(true);
  state.setConnected(true);
  MainViewModel m = mainViewModel(state);
  EXPECT_EQ(m.permissionsTitle, "Dukungan server X");
  EXPECT_EQ(m.screenPermRow.title, "Tangkapan layar");
  EXPECT_EQ(m.screenPermRow.detail, "Server X tidak punya DAMAGE");
  EXPECT_FALSE(m.screenPermRow.granted);
  EXPECT_EQ(m.screenPermRow.symbolColor, StatusColor::orange) << "the missing look";
  EXPECT_FALSE(m.screenPermRow.showsButton) << "no page to open on this platform";
  EXPECT_EQ(m.axPermRow.title, "Sentuhan");
  EXPECT_TRUE(m.axPermRow.granted);
  EXPECT_EQ(m.statusTitle, "Tersambung, tapi layar tidak bisa ditangkap");
  EXPECT_EQ(m.statusDetail, "Server X ini tidak punya DAMAGE.");
  EXPECT_EQ(m.statusColor, StatusColor::orange);

  // No hint has been set yet, so the field is empty rather than an empty string.
  EXPECT_EQ(m.displaysHint, std::nullopt);
  state.setDisplaysHint("Tidak ada alat pengatur monitor. Pasang arandr.");
  EXPECT_EQ(mainViewModel(state).displaysHint, "Tidak ada alat pengatur monitor. Pasang arandr.");
}

// The segment is optional because a key may match no preset. For "lain" nothing is selected, yet
// the hint falls back to the text of seimbang, without a size, as the list has none under that
// key.
TEST(MainViewModel, SegmentAndHintFollowThePresetKeyAndItsSize) {
  struct Case {
    const char* key;
    bool withSizes;
    std::optional<int> segment;
    const char* hint;
  } cases[] = {
      {"besar", true, 0, "1170×540 — teks paling mudah dibaca, ruang kerja kecil"},
      {"seimbang", true, 1, "1560×720 — tajam dan cukup luas (disarankan)"},
      {"luas", true, 2, "2340×1080 — ruang kerja paling luas, teks kecil"},
      {"luas", false, 2, "ruang kerja paling luas, teks kecil"},
      {"lain", true, std::nullopt, "tajam dan cukup luas (disarankan)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.key) + (c.withSizes ? " with sizes" : " without sizes"));
    AppState state;
    // With sizes the hint starts with the size and a dash, as in "2340×1080 — "; without them both
    // are left out, as the two luas rows show.
    if (c.withSizes)
      state.setPresetSizes(
          {{"besar", "1170×540"}, {"seimbang", "1560×720"}, {"luas", "2340×1080"}});
    state.setPresetKey(c.key);
    MainViewModel m = mainViewModel(state);
    EXPECT_EQ(m.selectedSegment, c.segment);
    EXPECT_EQ(m.presetHint, c.hint);
  }
  // The labels are C strings, so they are compared by content and not by address.
  EXPECT_STREQ(presetSegments()[0].label, "Teks besar");
  EXPECT_STREQ(presetSegments()[1].label, "Seimbang");
  EXPECT_STREQ(presetSegments()[2].label, "Luas");
}

TEST(MainViewModel, PauseButtonHasTwoLooks) {
  AppState state;
  // Symbol, tint and title change together: a red stop while running, an accent-coloured play
  // while paused. The button shows the action on offer, not the current state.
  MainViewModel running = mainViewModel(state);
  EXPECT_EQ(running.pauseTitle, "Hentikan");
  EXPECT_EQ(running.pauseSymbol, "stop.fill");
  EXPECT_EQ(running.pauseTint, PauseTint::red);
  state.setPaused(true);
  MainViewModel paused = mainViewModel(state);
  EXPECT_EQ(paused.pauseTitle, "Mulai lagi");
  EXPECT_EQ(paused.pauseSymbol, "play.fill");
  EXPECT_EQ(paused.pauseTint, PauseTint::accent);
}

}  // namespace
}  // namespace tavelo
