/*
 * Checks the state the interface reads: its starting values, callbacks that do nothing until
 * somebody wires them, and observers that are told of every assignment before the new value can be
 * read.
 */
#include <gtest/gtest.h>

#include "ui/AppState.h"

namespace tavelo {
namespace {

TEST(AppState, FreshStateHasItsInitialValuesAndInertCallbacks) {
  AppState state;
  EXPECT_FALSE(state.connected());
  EXPECT_TRUE(state.devices().empty());
  EXPECT_EQ(state.latencyMs(), 0);
  EXPECT_FALSE(state.screenPerm());
  EXPECT_FALSE(state.axPerm());
  EXPECT_TRUE(state.adbFound());
  EXPECT_FALSE(state.displayActive());
  EXPECT_EQ(state.presetKey(), "seimbang");
  EXPECT_TRUE(state.presetSizes().empty());
  EXPECT_FALSE(state.paused());
  state.onPreset("luas");
  state.onRefresh();
  state.onDisplays();
  state.onScreenPerm();
  state.onAXPerm();
  state.onTogglePause();
  state.onQuit();
}

TEST(AppState, EveryAssignmentNotifiesBeforeStoringEvenWhenUnchanged) {
  AppState state;
  std::vector<bool> seen;
  state.subscribe([&] { seen.push_back(state.connected()); });
  state.setConnected(true);
  state.setConnected(true);
  state.setDevices({});
  // The repeated true and the empty list set over an empty one count too. The second call reads
  // true because the first assignment was stored by then.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_FALSE(seen[0]) << "observers run before the new value is stored";
  EXPECT_TRUE(seen[1]);
}

TEST(AppState, UnsubscribedObserverIsNotCalled) {
  AppState state;
  int calls = 0;
  int token = state.subscribe([&] { ++calls; });
  state.setPaused(true);
  // The token from subscribe is what ends the subscription.
  state.unsubscribe(token);
  state.setPaused(false);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace tavelo
