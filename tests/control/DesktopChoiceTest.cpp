// Which backend serves a session, from what the session shows.
#include <gtest/gtest.h>

#include "platform/DesktopChoice.h"

namespace tavelo::platform {
namespace {

TEST(DesktopChoice, PicksTheSessionsOwnXServerThenMutterOnWaylandElseNone) {
  struct Case {
    const char* what;
    SessionFacts facts;
    DesktopBackend expected;
  };
  const Case cases[] = {
      {"X11 session", {true, false, false, false}, DesktopBackend::x11},
      {"X11 session with a stray WAYLAND_DISPLAY", {true, false, true, false}, DesktopBackend::x11},
      {"GNOME on Wayland with Xwayland", {true, true, true, true}, DesktopBackend::gnome},
      {"GNOME on Wayland without Xwayland", {false, false, true, true}, DesktopBackend::gnome},
      {"KDE or wlroots with Xwayland", {true, true, true, false}, DesktopBackend::unsupported},
      {"KDE or wlroots without Xwayland", {false, false, true, false}, DesktopBackend::unsupported},
      {"Mutter's services but no Wayland display",
       {false, false, false, true},
       DesktopBackend::x11},
      {"no desktop at all", {false, false, false, false}, DesktopBackend::x11},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(chooseDesktopBackend(c.facts), c.expected);
  }
}

TEST(DesktopChoice, OnlyAnUnservedDesktopGetsANoticeForTheWindowAndTray) {
  EXPECT_TRUE(unsupportedDesktopNotice(DesktopBackend::x11).empty());
  EXPECT_TRUE(unsupportedDesktopNotice(DesktopBackend::gnome).empty());
  EXPECT_FALSE(unsupportedDesktopNotice(DesktopBackend::unsupported).empty());
}

}  // namespace
}  // namespace tavelo::platform
