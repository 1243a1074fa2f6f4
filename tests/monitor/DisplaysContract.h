#pragma once
// What VirtualScreen and InputInjector rely on from any Displays, checked the
// same way on every implementation (simulated, X11 and Mutter): a created
// monitor lists each requested mode at single density and, with hiDPI, at
// double density; each listed mode can be switched to and then gives the
// bounds of its size in the global display space's units; unknown displays
// and modes are refused; releasing the monitor leaves no bounds behind.
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <tuple>

#include "platform/Displays.h"

namespace tavelo::testing {

// How many units of the global display space a point of `mode` takes: the
// desktop's one scale on X11, 1 where the space is in points (Mutter's
// logical layout), the mode's density where it is in pixels (Mutter's
// physical layout).
using UnitsPerPoint = std::function<double(const platform::DisplayMode&)>;
// Called after each switch, for what only the implementation's own desktop
// can show (its pixel size, its scale).
using AfterSwitch = std::function<void(uint32_t displayID, const platform::DisplayMode&)>;

inline void expectDisplaysContract(platform::Displays& displays, const UnitsPerPoint& unitsPerPoint,
                                   const AfterSwitch& afterSwitch = {}) {
  platform::VirtualDisplayDescriptor descriptor;
  descriptor.name = "Tavelo (HP)";
  descriptor.maxPixelsWide = 3120;
  descriptor.maxPixelsHigh = 1440;
  descriptor.widthMillimeters = 145;
  descriptor.heightMillimeters = 67;
  auto display = displays.createVirtualDisplay(descriptor);
  ASSERT_TRUE(display);
  platform::VirtualDisplaySettings settings{true,
                                            {{1170, 540, 60}, {1560, 720, 60}, {2340, 1080, 60}}};
  ASSERT_TRUE(display->applySettings(settings));
  uint32_t id = display->displayID();
  ASSERT_NE(id, 0u);

  auto modes = displays.copyAllDisplayModes(id);
  ASSERT_TRUE(modes);
  std::set<std::tuple<int64_t, int64_t, int64_t>> listed;
  for (const auto& m : *modes) listed.insert({m.width, m.height, m.pixelWidth});
  for (const auto& r : settings.modes) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height);
    EXPECT_TRUE(listed.count({r.width, r.height, r.width})) << "single density";
    EXPECT_TRUE(listed.count({r.width, r.height, 2 * r.width})) << "double density";
  }
  for (const auto& m : *modes) {
    SCOPED_TRACE(::testing::Message() << m.width << "x" << m.height << " @" << m.pixelWidth);
    EXPECT_NEAR(m.refreshRate, 60, 0.3);
    ASSERT_EQ(displays.setDisplayMode(id, m), 0);
    platform::Rect b = displays.bounds(id);
    EXPECT_EQ(b.width, m.width * unitsPerPoint(m));
    EXPECT_EQ(b.height, m.height * unitsPerPoint(m));
    if (afterSwitch) afterSwitch(id, m);
  }

  platform::DisplayMode unknown = modes->front();
  unknown.handle = 0x7fffffff;
  EXPECT_NE(displays.setDisplayMode(id, unknown), 0);
  EXPECT_NE(displays.setDisplayMode(0x7ffffffe, modes->front()), 0);
  EXPECT_FALSE(displays.copyAllDisplayModes(0x7ffffffe));
  EXPECT_EQ(displays.bounds(0x7ffffffe), platform::Rect{});

  display.reset();
  EXPECT_EQ(displays.bounds(id), platform::Rect{});
  EXPECT_FALSE(displays.copyAllDisplayModes(id));
}

inline void expectDisplaysContract(platform::Displays& displays, double scale = 1.0) {
  expectDisplaysContract(displays, [scale](const platform::DisplayMode&) { return scale; });
}

}  // namespace tavelo::testing
