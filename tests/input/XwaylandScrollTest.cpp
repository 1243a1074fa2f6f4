// Scrolling into an X11 window on GNOME's Xwayland gives the wheel clicks the
// X11 backend gives on an X server: the same two-finger swipe, over the same
// share of a monitor of the same size, on a real headless Mutter with
// Xwayland and on a real headless Xorg, each into an X window of its own
// (XTestWindow) that counts the wheel buttons it gets. Xwayland turns smooth
// axis values into one click per 10 units, so a swipe sent smooth would give
// five times the clicks.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <thread>

#include "base/SimScheduler.h"
#include "input/InputInjector.h"
#include "monitor/VirtualScreen.h"
#include "platform/gnome/DisplaysMutter.h"
#include "platform/gnome/EventsMutter.h"
#include "platform/gnome/XwaylandPointer.h"
#include "platform/linux/DisplaysX11.h"
#include "platform/linux/EventsX11.h"
#include "support/HeadlessMutter.h"
#include "support/HeadlessXorg.h"
#include "support/MainPlayedByTest.h"
#include "support/SkipOutsideCI.h"
#include "support/XTestWindow.h"

namespace tavelo {
namespace {

using tavelo::testing::HeadlessMutter;
using tavelo::testing::HeadlessXorg;
using tavelo::testing::XTestWindow;
using Type = XTestWindow::Event::Type;

// Wheel presses, signed: up and left negative, as the content moves.
struct Clicks {
  int vertical = 0;
  int horizontal = 0;
  size_t presses = 0;
};

Clicks clicksOf(const std::vector<XTestWindow::Event>& events) {
  Clicks c;
  for (const auto& e : events) {
    if (e.type != Type::press || e.button < 4) continue;
    ++c.presses;
    if (e.button == 4) --c.vertical;
    if (e.button == 5) ++c.vertical;
    if (e.button == 6) --c.horizontal;
    if (e.button == 7) ++c.horizontal;
  }
  return c;
}

// The swipes: fractions of the phone's screen, as the phone sends them.
struct Swipe {
  const char* name;
  std::vector<std::pair<float, float>> steps;
};

const std::vector<Swipe>& swipes() {
  static const std::vector<Swipe> all = {
      // 0.3 of the picture's height in one message, upwards (content down).
      {"0.3 of the height at once", {{0.0f, -0.3f}}},
      // The same in the small steps a finger makes, with remainders.
      {"0.3 of the height in 30 steps", std::vector<std::pair<float, float>>(30, {0.0f, -0.01f})},
      {"0.2 of the width, the finger to the right", {{0.1f, 0.0f}, {0.1f, 0.0f}}},
  };
  return all;
}

// A swipe through an injector, waiting (bounded) for the clicks to stop
// coming: the count once nothing new arrived for a second after the first.
// Every swipe here makes clicks, and on a busy machine the first may come
// later than any quiet spell would allow, so none yet is never the answer.
Clicks play(InputInjector& injector, XTestWindow& window, const Swipe& swipe) {
  window.drain();
  window.clear();
  for (const auto& [dx, dy] : swipe.steps) injector.scroll(dx, dy);
  size_t seen = 0;
  auto quietSince = std::chrono::steady_clock::now();
  auto deadline = quietSince + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    window.waitFor([&](const auto& events) { return clicksOf(events).presses > seen; }, 0.1);
    size_t now = clicksOf(window.events()).presses;
    if (now != seen) {
      seen = now;
      quietSince = std::chrono::steady_clock::now();
    } else if (seen > 0 &&
               std::chrono::steady_clock::now() - quietSince > std::chrono::seconds(1)) {
      break;
    }
  }
  return clicksOf(window.events());
}

// The pointer onto the window at (nx, 0.5) until the window has seen it
// there: Xwayland starts for the first X client and maps its window a while
// later, and until then nothing of Xwayland's is under the pointer.
bool pointerSeenBy(InputInjector& injector, XTestWindow& window, float nx) {
  for (int attempt = 0; attempt < 30; ++attempt) {
    injector.mouse(0, 0, nx + 0.001f * static_cast<float>(attempt), 0.5f);
    bool seen = window.waitFor(
        [](const auto& all) {
          for (const auto& e : all)
            if (e.type == Type::motion) return true;
          return false;
        },
        1.0);
    if (seen) return true;
  }
  return false;
}

// The X11 backend's counts, on a headless Xorg with the same monitor.
std::vector<Clicks> x11Counts(int width, int height) {
  HeadlessXorg xorg;
  if (!xorg.ok()) return {};
  auto sim = SimScheduler::create();
  auto displays = std::make_shared<platform::linux::X11Displays>(xorg.display());
  auto events = std::make_shared<platform::linux::X11Events>(xorg.display());
  VirtualScreen screen(displays, testing::mainPlayedByTest(sim));
  if (!screen.create(VirtualScreen::kDefaultAspect)) return {};
  std::vector<Clicks> out;
  for (const auto& p : screen.presets()) {
    if (p.width != width || p.height != height) continue;
    if (!screen.apply(p)) return {};
    InputInjector injector(events, displays, *sim);
    injector.displayID = screen.display->displayID();
    platform::Rect b = displays->bounds(injector.displayID);
    XTestWindow window(xorg.display(), static_cast<int>(b.x), static_cast<int>(b.y), width, height,
                       0x204080);
    if (!window.ok()) return {};
    injector.mouse(0, 0, 0.5f, 0.5f);
    for (const auto& s : swipes()) out.push_back(play(injector, window, s));
  }
  return out;
}

TEST(XwaylandScrollTest, AnXWindowOnXwaylandGetsTheClicksItGetsOnX11) {
  // No monitor of Mutter's own: ours is the only one.
  HeadlessMutter mutter(HeadlessMutter::Options{0, 0, true});
  TAVELO_REQUIRE_MUTTER(mutter);
  mutter.exportEnvironment();
  setenv("DISPLAY", mutter.x11Display().c_str(), 1);
  setenv("XAUTHORITY", mutter.x11Authority().c_str(), 1);
  auto sim = SimScheduler::create();
  auto bus = platform::gnome::MutterBus::connectSession();
  ASSERT_TRUE(bus);
  auto displays = platform::gnome::MutterDisplays::create(bus);
  auto events = std::make_shared<platform::gnome::MutterEvents>(displays, mutter.x11Display());
  VirtualScreen screen(displays, testing::mainPlayedByTest(sim));
  ASSERT_TRUE(screen.create(VirtualScreen::kDefaultAspect));
  // "luas": 2340 x 1080, single density, so that a layout unit is a point.
  const auto preset = screen.presets()[2];
  ASSERT_TRUE(screen.apply(preset));
  InputInjector injector(events, displays, *sim);
  injector.displayID = screen.display->displayID();
  platform::Rect b = displays->bounds(injector.displayID);
  ASSERT_EQ(b.height, preset.height);

  // Mutter starts Xwayland for this first X client.
  XTestWindow window(mutter.x11Display(), static_cast<int>(b.x), static_cast<int>(b.y),
                     static_cast<int>(b.width), static_cast<int>(b.height), 0x204080);
  ASSERT_TRUE(window.ok()) << window.error();
  // Scrolling goes to what is under the pointer.
  ASSERT_TRUE(pointerSeenBy(injector, window, 0.5f)) << "the X window never saw the pointer";
  // The window may have seen an earlier move than the last one: the swipes
  // start once Xwayland's pointer is where the last move put it, as it is a
  // moment after a finger comes to rest (on a busy machine, later than the
  // backend waits after a move).
  // A move that Xwayland never passes on (seen once on a quiet machine: its
  // pointer stayed short of the last move for 30 s) is made again a little
  // further on, as a finger that moves on would.
  {
    platform::gnome::XwaylandPointer probe(mutter.x11Display());
    bool reached = false;
    for (int attempt = 0; attempt < 5 && !reached; ++attempt) {
      if (attempt > 0) injector.mouse(0, 0, 0.52f + 0.002f * static_cast<float>(attempt), 0.5f);
      reached = probe.overWindow(
          *events->cursorLocation(),
          platform::gnome::XwaylandPointer::Clock::now() + std::chrono::seconds(10));
    }
    ASSERT_TRUE(reached) << "Xwayland's pointer never reached the last move";
  }

  std::vector<Clicks> onXwayland;
  for (const auto& s : swipes()) onXwayland.push_back(play(injector, window, s));

  auto onX11 = x11Counts(static_cast<int>(preset.width), static_cast<int>(preset.height));
  if (onX11.empty()) {
    if (HeadlessXorg::inCI()) FAIL() << "CI needs Xorg for the X11 counts";
    TAVELO_SKIP_OUTSIDE_CI() << "no headless Xorg for the X11 counts";
  }
  ASSERT_EQ(onX11.size(), swipes().size());
  for (size_t i = 0; i < swipes().size(); ++i) {
    SCOPED_TRACE(swipes()[i].name);
    std::cout << "[ figures ] " << swipes()[i].name << ": Xwayland " << onXwayland[i].vertical
              << " / " << onXwayland[i].horizontal << " clicks, X11 " << onX11[i].vertical << " / "
              << onX11[i].horizontal << "\n";
    EXPECT_NE(onX11[i].vertical + onX11[i].horizontal, 0) << "the swipe made no click on X11";
    EXPECT_NEAR(onXwayland[i].vertical, onX11[i].vertical, 1);
    EXPECT_NEAR(onXwayland[i].horizontal, onX11[i].horizontal, 1);
  }
}

// Which client is under the pointer decides clicks or smooth values: over an
// X window Xwayland's pointer is where Mutter's went; beside it (over a
// Wayland window or nothing) it is not, and the answer is no even while
// Xwayland runs, so a Wayland window keeps its smooth pixels.
TEST(XwaylandScrollTest, OnlyAnXWindowUnderThePointerCountsAsOneOfXwaylands) {
  HeadlessMutter mutter(HeadlessMutter::Options{0, 0, true});
  TAVELO_REQUIRE_MUTTER(mutter);
  mutter.exportEnvironment();
  setenv("XAUTHORITY", mutter.x11Authority().c_str(), 1);
  auto sim = SimScheduler::create();
  auto bus = platform::gnome::MutterBus::connectSession();
  ASSERT_TRUE(bus);
  auto displays = platform::gnome::MutterDisplays::create(bus);
  auto events = std::make_shared<platform::gnome::MutterEvents>(displays, mutter.x11Display());
  VirtualScreen screen(displays, testing::mainPlayedByTest(sim));
  ASSERT_TRUE(screen.create(VirtualScreen::kDefaultAspect));
  ASSERT_TRUE(screen.apply(screen.presets()[2]));
  InputInjector injector(events, displays, *sim);
  injector.displayID = screen.display->displayID();
  platform::Rect b = displays->bounds(injector.displayID);
  // The left half of the monitor.
  XTestWindow window(mutter.x11Display(), static_cast<int>(b.x), static_cast<int>(b.y),
                     static_cast<int>(b.width / 2), static_cast<int>(b.height), 0x204080);
  ASSERT_TRUE(window.ok()) << window.error();
  ASSERT_TRUE(pointerSeenBy(injector, window, 0.25f)) << "the X window never saw the pointer";
  platform::gnome::XwaylandPointer probe(mutter.x11Display());
  using Clock = platform::gnome::XwaylandPointer::Clock;

  struct Place {
    float nx, ny;
    bool overX;
  } places[] = {{0.25f, 0.5f, true}, {0.75f, 0.5f, false}, {0.1f, 0.9f, true},
                {0.9f, 0.1f, false}, {0.49f, 0.5f, true},  {0.51f, 0.5f, false}};
  for (const auto& p : places) {
    SCOPED_TRACE(::testing::Message() << p.nx << ", " << p.ny);
    injector.mouse(0, 0, p.nx, p.ny);
    platform::Point at = *events->cursorLocation();
    // Generous for the motion through Mutter to Xwayland under load; beside
    // the window the whole time is waited out.
    auto start = Clock::now();
    auto settle = p.overX ? std::chrono::seconds(10) : std::chrono::seconds(1);
    EXPECT_EQ(probe.overWindow(at, start + settle), p.overX);
    auto took = std::chrono::duration<double>(Clock::now() - start).count();
    std::cout << "[ figures ] " << (p.overX ? "over the X window" : "beside it") << ": answered in "
              << took * 1000 << " ms\n";
    if (!p.overX) {
      EXPECT_GE(took, 0.99) << "beside the window the answer waits out the motion";
    }
    // Once the motion has had its time, the answer comes at once.
    start = Clock::now();
    EXPECT_EQ(probe.overWindow(at, start), p.overX);
  }
}

}  // namespace
}  // namespace tavelo
