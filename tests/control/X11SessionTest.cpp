// Whether an X server is the session's own or Xwayland, on real servers: a
// headless Xorg, and the Xwayland of a headless GNOME session (Debian 12's
// Xwayland 22.1 has no XWAYLAND extension, only its output names).
#include <gtest/gtest.h>

#include "platform/linux/X11Session.h"
#include "support/HeadlessMutter.h"
#include "support/HeadlessXorg.h"

namespace tavelo::platform::linux {
namespace {

using tavelo::testing::HeadlessMutter;
using tavelo::testing::HeadlessXorg;

TEST(X11Session, XwaylandIsToldByItsExtensionOrItsOutputNames) {
  struct Case {
    const char* what;
    bool extension;
    std::vector<std::string> outputs;
    bool expected;
  };
  const Case cases[] = {
      {"Xwayland 23.1 or later", true, {}, true},
      {"Xwayland 22 with one monitor", false, {"XWAYLAND0"}, true},
      {"Xwayland 22, second output", false, {"XWAYLAND1", "XWAYLAND2"}, true},
      {"Xorg's dummy driver", false, {"DUMMY0", "DUMMY1"}, false},
      {"Xorg on Intel", false, {"eDP-1", "HDMI-1", "VIRTUAL1"}, false},
      {"a name that only contains it", false, {"HDMI-XWAYLAND"}, false},
      {"no RandR", false, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(looksLikeXwayland(c.extension, c.outputs), c.expected);
  }
}

TEST(X11Session, AHeadlessXorgIsTheSessionsOwn) {
  HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  X11Session s = probeX11Session(xorg.display());
  EXPECT_TRUE(s.reachable);
  EXPECT_FALSE(s.xwayland);
}

TEST(X11Session, MuttersXwaylandIsXwayland) {
  HeadlessMutter::Options o;
  o.xwayland = true;
  HeadlessMutter mutter(o);
  TAVELO_REQUIRE_MUTTER(mutter);
  // The cookie Mutter wrote; a client of its Xwayland needs it.
  std::string authority = mutter.x11Authority();
  ASSERT_FALSE(authority.empty());
  setenv("XAUTHORITY", authority.c_str(), 1);
  X11Session s = probeX11Session(mutter.x11Display());
  unsetenv("XAUTHORITY");
  EXPECT_TRUE(s.reachable) << "Xwayland at " << mutter.x11Display() << " did not answer";
  EXPECT_TRUE(s.xwayland);
}

TEST(X11Session, NoServerIsNotReachable) {
  X11Session s = probeX11Session(":2147");
  EXPECT_FALSE(s.reachable);
  EXPECT_FALSE(s.xwayland);
}

}  // namespace
}  // namespace tavelo::platform::linux
