// What a killed Tavelo leaves on a real X server (headless Xorg, dummy
// driver), set up by hand next to another program's output and monitor: the
// clean-up takes away Tavelo's output, modes and monitor entry and nothing of
// the other program's.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "platform/linux/DisplaysX11Leftovers.h"
#include "support/HeadlessXorg.h"

namespace tavelo {
namespace {

using platform::linux::removeLeftovers;
using tavelo::testing::HeadlessXorg;

TEST(X11Leftovers, OnlyTavelosOutputModesAndMonitorEntryGo) {
  HeadlessXorg xorg;
  TAVELO_REQUIRE_XORG(xorg);
  auto xrandr = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "xrandr");
    return xorg.run(args);
  };
  // Tavelo's monitor as the killed run left it: an output at one of its
  // modes, a second mode added and unused, and the monitor entry.
  ASSERT_EQ(xrandr({"--newmode", "tavelo-1560x720", "76.00", "1560", "1608", "1640", "1720", "720",
                    "723", "733", "742", "+hsync", "-vsync"}),
            0);
  ASSERT_EQ(xrandr({"--newmode", "tavelo-2340x1080", "160.00", "2340", "2388", "2420", "2500",
                    "1080", "1083", "1093", "1111", "+hsync", "-vsync"}),
            0);
  ASSERT_EQ(xrandr({"--addmode", "DUMMY1", "tavelo-1560x720"}), 0);
  ASSERT_EQ(xrandr({"--addmode", "DUMMY1", "tavelo-2340x1080"}), 0);
  ASSERT_EQ(xrandr({"--output", "DUMMY1", "--mode", "tavelo-1560x720", "--right-of", "DUMMY0"}), 0);
  ASSERT_EQ(xrandr({"--setmonitor", "Tavelo (HP)", "1560/337x720/156+1920+0", "DUMMY1"}), 0);
  // Another program's output and monitor entry, which must stay.
  ASSERT_EQ(xrandr({"--newmode", "lain-800x600", "40.00", "800", "840", "968", "1056", "600", "601",
                    "605", "628", "+hsync", "+vsync"}),
            0);
  ASSERT_EQ(xrandr({"--addmode", "DUMMY2", "lain-800x600"}), 0);
  ASSERT_EQ(xrandr({"--output", "DUMMY2", "--mode", "lain-800x600", "--right-of", "DUMMY1"}), 0);
  ASSERT_EQ(xrandr({"--setmonitor", "Lain", "800/211x600/158+3480+0", "none"}), 0);

  auto gone = removeLeftovers(xorg.display(), "Tavelo (HP)");
  EXPECT_EQ(gone.outputs, std::vector<std::string>{"DUMMY1"});
  EXPECT_EQ(gone.modes, 2);
  EXPECT_TRUE(gone.monitorEntry);

  std::string monitors = xorg.output({"xrandr", "--listmonitors"});
  EXPECT_EQ(monitors.find("Tavelo (HP)"), std::string::npos) << monitors;
  EXPECT_NE(monitors.find("Lain"), std::string::npos) << monitors;
  std::string query = xorg.output({"xrandr", "--query"});
  EXPECT_EQ(query.find("tavelo-"), std::string::npos) << query;
  EXPECT_FALSE(std::regex_search(query, std::regex("DUMMY1 connected [0-9]")))
      << "DUMMY1 is still on:\n"
      << query;
  EXPECT_TRUE(std::regex_search(query, std::regex("DUMMY2 connected 800x600\\+")))
      << "the other output went too:\n"
      << query;
  EXPECT_NE(query.find("lain-800x600"), std::string::npos) << query;
  // The screen still reaches the other output's right edge.
  std::smatch size;
  ASSERT_TRUE(std::regex_search(query, size, std::regex("current (\\d+) x (\\d+)")));
  EXPECT_EQ(size[1].str(), "4280") << query;

  // Nothing is left the second time.
  EXPECT_TRUE(removeLeftovers(xorg.display(), "Tavelo (HP)").empty());
}

TEST(X11Leftovers, AServerOutOfReachIsLeftAlone) {
  EXPECT_TRUE(removeLeftovers(":9999", "Tavelo (HP)").empty());
}

}  // namespace
}  // namespace tavelo
