// Gestures become the pointer and scroll messages a phone sends, in order and
// on time; scripts parse, and bad ones are refused with the offending command.
#include <gtest/gtest.h>

#include <cmath>

#include "link/Wire.h"
#include "phone/lib/TouchScript.h"

namespace tavelo::phone {
namespace {

// A message in readable form: "press L 0.5 0.5 @0.05".
std::string describe(const TimedMessage& m) {
  char buf[96];
  if (m.type == wire::kPointer) {
    auto p = parsePointer(m.payload);
    const char* op = p->isPress() ? "press" : p->isRelease() ? "release" : "move";
    // Three significant digits turn a third into 0.333, so the expected text need not carry float
    // noise.
    std::snprintf(buf, sizeof buf, "%s %s %.3g %.3g @%.3f", op, p->isSecondary() ? "R" : "L", p->nx,
                  p->ny, m.at);
  } else if (m.type == wire::kScroll) {
    auto s = parseScroll(m.payload);
    std::snprintf(buf, sizeof buf, "scroll %.4g %.4g @%.3f", s->ndx, s->ndy, m.at);
  } else {
    std::snprintf(buf, sizeof buf, "type %d @%.3f", m.type, m.at);
  }
  return buf;
}

std::vector<std::string> describeAll(const std::vector<TimedMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(describe(m));
  return out;
}

TEST(TouchScriptTest, EachGestureIsTheMessagesAPhoneSends) {
  struct Case {
    const char* script;
    std::vector<std::string> expected;
  };
  // The drag's 0.048 s hold three 16 ms steps, so the moves land on thirds of the way and the
  // release shares the last one's time. The scroll first moves the pointer into place, then splits
  // 0.3 and -0.6 into three equal parts. After the wait, the second tap starts at 0.050 + 1 =
  // 1.050.
  const Case cases[] = {
      {"tap 0.5 0.25", {"press L 0.5 0.25 @0.000", "release L 0.5 0.25 @0.050"}},
      {"doubletap 0.1 0.9",
       {"press L 0.1 0.9 @0.000", "release L 0.1 0.9 @0.050", "press L 0.1 0.9 @0.150",
        "release L 0.1 0.9 @0.200"}},
      {"longpress 0.3 0.7", {"press R 0.3 0.7 @0.500", "release R 0.3 0.7 @0.550"}},
      {"drag 0 0 1 0.5 0.048",
       {"press L 0 0 @0.000", "move L 0.333 0.167 @0.016", "move L 0.667 0.333 @0.032",
        "move L 1 0.5 @0.048", "release L 1 0.5 @0.048"}},
      {"scroll 0.5 0.5 0.3 -0.6 0.048",
       {"move L 0.5 0.5 @0.000", "scroll 0.1 -0.2 @0.016", "scroll 0.1 -0.2 @0.032",
        "scroll 0.1 -0.2 @0.048"}},
      {"keyframe", {"type 12 @0.000"}},
      // Gestures follow one another; a wait shifts what comes after it.
      {"tap 0 0; wait 1; tap 1 1",
       {"press L 0 0 @0.000", "release L 0 0 @0.050", "press L 1 1 @1.050",
        "release L 1 1 @1.100"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    auto script = parseScript(c.script, &error);
    ASSERT_TRUE(script) << error;
    EXPECT_EQ(describeAll(messagesFor(*script)), c.expected);
  }
}

TEST(TouchScriptTest, ScrollDistancesAddUpToTheStroke) {
  // Built by hand, so the parser plays no part: a vertical stroke of -0.3 lasting 0.3 s.
  auto ms = messagesFor({Gesture{Gesture::Kind::scroll, 0.5f, 0.5f, 0.0f, -0.3f, 0.3}});
  double total = 0;
  int scrolls = 0;
  for (const auto& m : ms) {
    if (m.type != wire::kScroll) continue;
    total += parseScroll(m.payload)->ndy;
    ++scrolls;
  }
  EXPECT_EQ(scrolls, 19);  // 0.3 s in 16 ms steps, rounded up
  // The sum of 19 rounded steps may miss -0.3 by a little, hence the tolerance.
  EXPECT_NEAR(total, -0.3, 1e-5);
  // Nineteen full steps would end at 0.304 s; the last message must come at the gesture's end
  // instead.
  EXPECT_DOUBLE_EQ(ms.back().at, 0.3);
}

TEST(TouchScriptTest, BadScriptsAreRefusedNamingTheCommand) {
  struct Case {
    const char* script;
    const char* errorHas;
  };
  // NaN has its own case because it fails every ordered comparison, so a check for x < 0 or x > 1
  // alone would let it through. In the last case the good first command must not hide the bad
  // second one.
  const Case cases[] = {
      {"tapp 0.5 0.5", "unknown touch command \"tapp\""},
      {"tap 0.5", "tap takes 2 numbers"},
      {"tap 0.5 0.5 0.5", "tap takes 2 numbers"},
      {"drag 0 0 1", "drag takes 4 or 5 numbers"},
      {"tap 1.5 0.5", "fractions of the screen"},
      {"drag 0 0 1 -0.1", "fractions of the screen"},
      {"tap x 0.5", "\"x\" is not a number"},
      {"tap nan 0.5", "is not a number"},
      {"wait -1", "cannot be negative"},
      {"drag 0 0 1 1 0", "positive length"},
      {"tap 0 0; bogus", "unknown touch command \"bogus\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    std::string error;
    EXPECT_FALSE(parseScript(c.script, &error));
    EXPECT_NE(error.find(c.errorHas), std::string::npos) << error;
  }
}

TEST(TouchScriptTest, CommentsBlankLinesAndSeparatorsAreAccepted) {
  std::string error;
  auto script = parseScript("# warm up\n\ntap 0.5 0.5 # centre\n  ;; longpress 0 1\n", &error);
  ASSERT_TRUE(script) << error;
  // A comment ends at its newline and the empty commands around ;; add nothing, which leaves two
  // gestures. The size is asserted first because the elements are indexed below.
  ASSERT_EQ(script->size(), 2u);
  EXPECT_EQ((*script)[0].kind, Gesture::Kind::tap);
  EXPECT_EQ((*script)[1].kind, Gesture::Kind::longPress);
  // An empty script is a success with no gestures, not a refusal.
  EXPECT_TRUE(parseScript("", &error)->empty());
}

}  // namespace
}  // namespace tavelo::phone
