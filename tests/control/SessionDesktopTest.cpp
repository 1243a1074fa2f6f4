// The window's platform chosen before the toolkit starts, so that no choice
// ends in Qt's abort.
#include "platform/linux/SessionDesktop.h"

#include <gtest/gtest.h>

namespace tavelo::platform::linux {
namespace {

TEST(SessionDesktop, AnsweringWaylandComesFirstThenX) {
  EXPECT_EQ(findSessionDesktop(true, true), SessionDesktop::wayland);
  EXPECT_EQ(findSessionDesktop(true, false), SessionDesktop::wayland);
  EXPECT_EQ(findSessionDesktop(false, true), SessionDesktop::x11);
  EXPECT_EQ(findSessionDesktop(false, false), SessionDesktop::none);
}

TEST(SessionDesktop, TheWindowsPlatformForEachSession) {
  struct Case {
    SessionDesktop desktop;
    bool waylandPlugin, xAnswers;
    const char* platform;
  } cases[] = {
      {SessionDesktop::wayland, true, false, "wayland"},
      {SessionDesktop::wayland, true, true, "wayland;xcb"},
      {SessionDesktop::wayland, false, true, "xcb"},  // Xwayland, without the plugin
      {SessionDesktop::wayland, false, false, ""},    // nothing can show a window
      {SessionDesktop::x11, false, true, "xcb"},
      {SessionDesktop::x11, true, true, "xcb"},
      {SessionDesktop::none, true, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.desktop)) + " " +
                 std::to_string(c.waylandPlugin) + std::to_string(c.xAnswers));
    EXPECT_EQ(qtPlatformFor(c.desktop, c.waylandPlugin, c.xAnswers), c.platform);
  }
}

}  // namespace
}  // namespace tavelo::platform::linux
