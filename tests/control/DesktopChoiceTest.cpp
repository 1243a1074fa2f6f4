// Which backend serves a session: the walk over a table of backends, and the
// texts for a desktop none serves, made from the table's names.
#include "platform/desktop/DesktopChoice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tavelo::platform {
namespace {

// What the table's compositors answer in one case, and how often each was
// asked: a look at a compositor may connect somewhere, so no line is asked
// before an earlier one has passed the session by.
struct Answers {
  bool mutter = false;
  bool sway = false;
  int mutterAsked = 0;
  int swayAsked = 0;
};
Answers answers;

bool ownX(const SessionFacts& f) { return f.x11Reachable && !f.x11IsXwayland; }
void fillNothing(Platform&, const SessionFacts&) {}

// X11, GNOME and a third backend in the shape its line would have.
const DesktopBackend kThree[] = {
    {"X11", "X11", ownX, nullptr, fillNothing, nullptr, "x11"},
    {"GNOME", "GNOME (Wayland)", onWayland, [] { return ++answers.mutterAsked, answers.mutter; },
     fillNothing, nullptr, "gnome"},
    {"sway", "sway", onWayland, [] { return ++answers.swayAsked, answers.sway; }, fillNothing,
     nullptr, "sway"},
};

TEST(DesktopChoice, TheFirstLineWhoseSessionFitsAndWhoseCompositorAnswersServes) {
  struct Case {
    const char* what;
    SessionFacts facts;
    Answers answers;
    const char* expected;  // a line's log line, or null for none
    int mutterAsked, swayAsked;
  };
  auto x = [](bool reachable, bool xwayland, bool wayland) {
    return SessionFacts{
        .x11Reachable = reachable, .x11IsXwayland = xwayland, .waylandDisplay = wayland};
  };
  const Case cases[] = {
      {"X11 before everything", x(true, false, true), {true, true}, "x11", 0, 0},
      {"Mutter before sway", x(true, true, true), {true, true}, "gnome", 1, 0},
      {"sway where Mutter does not answer", x(false, false, true), {false, true}, "sway", 1, 1},
      {"none where nobody answers", x(true, true, true), {false, false}, nullptr, 1, 1},
      {"no compositor asked off Wayland", x(false, false, false), {true, true}, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    answers = c.answers;
    const DesktopBackend* chosen = chooseDesktopBackend(kThree, c.facts);
    EXPECT_EQ(chosen ? std::string(chosen->logLine) : "none",
              c.expected ? std::string(c.expected) : "none");
    EXPECT_EQ(answers.mutterAsked, c.mutterAsked);
    EXPECT_EQ(answers.swayAsked, c.swayAsked);
  }
}

// A new backend is named where the supported ones are listed by its line
// alone; a served desktop gets its own line and no notice.
TEST(DesktopChoice, TheUnservedDesktopsLineAndNoticeListTheTablesNames) {
  const DesktopBackends two = DesktopBackends(kThree).first(2);
  struct Case {
    DesktopBackends table;
    const char* line;
    const char* notice;
  } cases[] = {
      {two, "Tavelo: desktop Wayland ini belum didukung; yang didukung: X11 dan GNOME di Wayland",
       "Desktop ini belum didukung. Tavelo berjalan di X11 dan di GNOME (Wayland)."},
      {kThree,
       "Tavelo: desktop Wayland ini belum didukung; yang didukung: X11, GNOME dan sway di Wayland",
       "Desktop ini belum didukung. Tavelo berjalan di X11, di GNOME (Wayland) dan di sway."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table.size());
    EXPECT_EQ(desktopBackendLogLine(c.table, nullptr), c.line);
    EXPECT_EQ(unsupportedDesktopNotice(c.table, nullptr), c.notice);
    for (const DesktopBackend& served : c.table) {
      EXPECT_EQ(desktopBackendLogLine(c.table, &served), served.logLine);
      EXPECT_EQ(unsupportedDesktopNotice(c.table, &served), "");
    }
  }
}

}  // namespace
}  // namespace tavelo::platform
