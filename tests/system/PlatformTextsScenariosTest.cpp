// The controller with a platform whose grants have their own texts and no
// settings pages (as on X11), a desktop with no display tool to open, and the
// application menu's "Buka Tavelo saat login".

#include <gtest/gtest.h>

#include "World.h"

namespace tavelo::testing {
namespace {

// The test compares this same value with what the controller's state holds, and spells out the
// missing part again in the expected status line, so a changed text has to be changed there too.
platform::PermissionTexts serverTexts() {
  platform::PermissionTexts t;
  t.boxTitle = "Dukungan server X";
  t.screenTitle = "Tangkapan layar";
  t.screenMissingPart = "server X tanpa DAMAGE";
  t.axMissingPart = "server X tanpa XTEST (untuk sentuhan)";
  t.settingsPages = false;
  return t;
}

TEST(PlatformTexts, TheStatusWindowAndMenuUseThePlatformsWordsAndPages) {
  World w;
  w.sim.permissions->setTexts(serverTexts());
  w.sim.permissions->setAccessibility(true);
  w.sim.permissions->setScreenCapture(false);
  // Texts and grants are set before the launch because the checks follow it directly, with no
  // simulated time run for a refresh to pick up a later change.
  w.launch();
  EXPECT_EQ(w.app->statusLine()->title(), "Colokkan HP lewat USB · server X tanpa DAMAGE");
  EXPECT_EQ(w.app->state().permissionTexts(), serverTexts());
  std::vector<std::string> titles;
  for (const auto& item : w.app->statusItem().menu()->items())
    if (!item->isSeparator()) titles.push_back(item->title());
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Izin Perekaman Layar…"), 0);
  EXPECT_EQ(std::count(titles.begin(), titles.end(), "Izin Aksesibilitas…"), 0);
  // Separators are skipped when the titles are gathered but do count here, so adding or removing
  // either kind of item changes the 9.
  EXPECT_EQ(w.app->statusItem().menu()->items().size(), 9u);
}

TEST(PlatformTexts, AturPosisiMonitorWithNoToolSaysWhichToInstallInTheWindow) {
  World w;
  w.launch();
  const std::string hint = "Tidak ada alat pengatur monitor. Pasang arandr.";
  w.sim.workspace->setResult(false);
  w.sim.workspace->setMissingProgramHint(hint);
  int shows = w.windowShows;
  w.app->openDisplays();
  EXPECT_EQ(w.app->state().displaysHint(), hint);
  EXPECT_EQ(w.windowShows, shows + 1) << "the window is where the hint shows";
  EXPECT_EQ(w.log.count("Tavelo: " + hint), 1);

  // Three seconds cover several status refreshes, so a hint that a refresh cleared without looking
  // at its cause would be gone by now.
  w.run(3.0);
  EXPECT_EQ(w.app->state().displaysHint(), hint) << "its cause is still there";
  // Once a tool is there, the hint goes at the next refresh, without a click.
  w.sim.workspace->setResult(true);
  w.run(1.0);
  EXPECT_EQ(w.app->state().displaysHint(), "");
  // The single entry is the click's own attempt. The refresh has to learn that a tool exists
  // without opening it, or a window would appear unasked.
  EXPECT_EQ(w.sim.workspace->opened().size(), 1u);
  EXPECT_EQ(w.windowShows, shows + 1);
}

TEST(PlatformTexts, BukaSaatLoginIsOffByDefaultAndFollowsTheWorkspace) {
  World w;
  w.launch();
  const MenuItemPtr& entry = w.app->mainMenu().launchAtLogin;
  ASSERT_NE(entry, nullptr);
  EXPECT_FALSE(entry->checked());
  w.app->perform(*entry);
  EXPECT_TRUE(w.sim.workspace->launchesAtLogin());
  EXPECT_TRUE(entry->checked());
  w.app->perform(*entry);
  EXPECT_FALSE(w.sim.workspace->launchesAtLogin());
  EXPECT_FALSE(entry->checked());

  // The two clicks before left the entry off, so this click asks for on. The refused write keeps
  // the workspace at off, and the check mark must be read back from there.
  w.sim.workspace->setLoginWritable(false);
  w.app->perform(*entry);
  EXPECT_FALSE(entry->checked()) << "the check shows what is, not what was asked";
  EXPECT_EQ(w.log.count("Tavelo: gagal memasang buka saat login"), 1);
}

TEST(PlatformTexts, AnEntryAlreadyThereIsCheckedAtStartUp) {
  World w;
  w.sim.workspace->setLaunchesAtLogin(true);
  w.launch();
  EXPECT_TRUE(w.app->mainMenu().launchAtLogin->checked());
}

}  // namespace
}  // namespace tavelo::testing
