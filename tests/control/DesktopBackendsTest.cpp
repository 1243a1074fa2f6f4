// The program's own table of backends: today's sessions each get the backend
// they always got, in the same words, and the session is probed once with
// what the environment names.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/SimScheduler.h"
#include "platform/Platform.h"
#include "platform/desktop/DesktopChoice.h"
#include "platform/desktop/UnservedDesktop.h"

namespace tavelo::platform {
namespace {

// Mutter's services as the case has them, in place of the session bus.
bool mutterOnTheBus = false;
int mutterAsked = 0;

// The real table, with the one look that needs a session bus answered by
// the case.
std::vector<DesktopBackend> tableWithMutter() {
  std::vector<DesktopBackend> table(desktopBackends().begin(), desktopBackends().end());
  for (auto& line : table) {
    if (std::string(line.name) == "GNOME") {
      line.compositorAnswers = [] { return ++mutterAsked, mutterOnTheBus; };
    }
  }
  return table;
}

TEST(DesktopBackends, PicksTheSessionsOwnXServerThenMutterOnWaylandElseNone) {
  struct Case {
    const char* what;
    bool x11Reachable, x11IsXwayland, waylandDisplay, mutter;
    const char* expected;  // the chosen line's name; null for none
  };
  const Case cases[] = {
      {"X11 session", true, false, false, false, "X11"},
      {"X11 session with a stray WAYLAND_DISPLAY", true, false, true, true, "X11"},
      {"GNOME on Wayland with Xwayland", true, true, true, true, "GNOME"},
      {"GNOME on Wayland without Xwayland", false, false, true, true, "GNOME"},
      {"KDE or wlroots with Xwayland", true, true, true, false, nullptr},
      {"KDE or wlroots without Xwayland", false, false, true, false, nullptr},
      {"Mutter's services but no Wayland display", false, false, false, true, "X11"},
      {"no desktop at all", false, false, false, false, "X11"},
  };
  const auto table = tableWithMutter();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    mutterOnTheBus = c.mutter;
    mutterAsked = 0;
    const SessionFacts facts{.x11Reachable = c.x11Reachable,
                             .x11IsXwayland = c.x11IsXwayland,
                             .waylandDisplay = c.waylandDisplay};
    const DesktopBackend* chosen = chooseDesktopBackend(table, facts);
    EXPECT_EQ(chosen ? std::string(chosen->name) : "none",
              c.expected ? std::string(c.expected) : "none");
    // The bus is asked only where the session's own X server has not won.
    if (chosen && std::string(chosen->name) == "X11") {
      EXPECT_EQ(mutterAsked, 0);
    }
  }
}

// Each table line makes its backend's line; the unserved desktop's line and
// notice name every backend of the table.
TEST(DesktopBackends, EachDesktopIsSaidInItsOwnWords) {
  const auto table = desktopBackends();
  struct Case {
    const char* name;
    const char* line;
  } cases[] = {
      {"X11", "Tavelo: desktop X11 (RandR, MIT-SHM, XTest)"},
      {"GNOME", "Tavelo: desktop GNOME di Wayland (Mutter, PipeWire)"},
      {"sway",
       "Tavelo: desktop sway di Wayland (IPC sway, screencopy dan pointer virtual wlroots)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DesktopBackend* line = nullptr;
    for (const auto& l : table) {
      if (std::string(l.name) == c.name) line = &l;
    }
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(desktopBackendLogLine(table, line), c.line);
  }
  EXPECT_EQ(desktopBackendLogLine(table, nullptr),
            "Tavelo: desktop Wayland ini belum didukung; yang didukung: X11, GNOME dan sway di "
            "Wayland");
  EXPECT_EQ(unsupportedDesktopNotice(table, nullptr),
            "Desktop ini belum didukung. Tavelo berjalan di X11, di GNOME (Wayland) dan di sway.");
}

TEST(DesktopBackends, NamesThatDoNotAnswerAreNoDesktop) {
  struct Case {
    const char* display;
    const char* wayland;
    bool waylandSet;
  } cases[] = {
      {nullptr, "/nonexistent/wayland-0", true},
      {":987", "wayland-tavelo-bogus", true},
      {"", "", false},
      {nullptr, nullptr, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.display ? c.display : "(unset)") + " " +
                 (c.wayland ? c.wayland : "(unset)"));
    SessionFacts facts = probeSession(c.display, c.wayland);
    EXPECT_FALSE(facts.x11Reachable);
    EXPECT_FALSE(facts.x11IsXwayland);
    EXPECT_FALSE(facts.waylandAnswers);
    EXPECT_EQ(facts.waylandDisplay, c.waylandSet);
    EXPECT_EQ(facts.x11Display, c.display ? c.display : "");
  }
}

// On a desktop no backend serves, the program runs on and the phone is
// answered, but nothing is made, captured or sent, and no grant is missing
// that the user would look for; capture's answers come later, never on the
// caller's stack.
TEST(UnservedDesktop, MakesNothingCapturesNothingSendsNothingAndAsksNoGrant) {
  auto scheduler = SimScheduler::create();
  Platform p;
  p.taskQueue = scheduler->makeQueue("tavelo.tasks");
  fillUnserved(p);

  VirtualDisplayDescriptor descriptor;
  descriptor.name = "Tavelo (HP)";
  EXPECT_EQ(p.displays->createVirtualDisplay(descriptor), nullptr);
  EXPECT_FALSE(p.displays->copyAllDisplayModes(1).has_value());
  EXPECT_NE(p.displays->setDisplayMode(1, DisplayMode{}), 0);
  EXPECT_EQ(p.displays->bounds(1), Rect{});

  std::optional<ShareableContent> content;
  bool listed = false;
  p.capture->getShareableContent(
      [&](std::optional<ShareableContent> c, std::optional<CaptureError> error) {
        listed = true;
        content = std::move(c);
        EXPECT_FALSE(error.has_value());
      });
  auto stream = p.capture->makeStream(CaptureDisplay{1, 0, 0, 100, 100}, StreamConfiguration{},
                                      [](CaptureStream&, const CaptureError&) {});
  ASSERT_TRUE(stream);
  std::optional<CaptureError> started;
  bool startAnswered = false;
  stream->startCapture([&](std::optional<CaptureError> e) {
    startAnswered = true;
    started = std::move(e);
  });
  EXPECT_FALSE(listed);
  EXPECT_FALSE(startAnswered);
  scheduler->runDue();
  ASSERT_TRUE(listed);
  ASSERT_TRUE(content.has_value());
  EXPECT_TRUE(content->displays.empty());
  ASSERT_TRUE(startAnswered);
  EXPECT_TRUE(started.has_value()) << "a stream on no desktop started";

  EXPECT_FALSE(p.events->postMouse(MouseEventType::leftMouseDown, {10, 10}, MouseButton::left, 1));
  EXPECT_FALSE(p.events->postScroll(0, -40));
  EXPECT_FALSE(p.events->cursorLocation().has_value());
  EXPECT_GT(p.events->doubleClickInterval(), 0);

  EXPECT_TRUE(p.permissions->preflightScreenCaptureAccess());
  EXPECT_TRUE(p.permissions->isAccessibilityTrusted());
  EXPECT_FALSE(p.permissions->texts().settingsPages);
}

}  // namespace
}  // namespace tavelo::platform
