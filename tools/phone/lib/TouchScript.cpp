/*
 * Turns script text into gestures, and gestures into wire messages stamped with the second at
 * which each is due. Parsing does all the checking of counts, ranges and lengths; the expansion
 * that follows takes gestures as they are. Each gesture is expanded from a start time and reports
 * its end time, which becomes the start of the next. Nothing here sends or sleeps, so a caller has
 * to do the pacing from the stamps.
 */
#include "phone/lib/TouchScript.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "link/Wire.h"

namespace tavelo::phone {

namespace {

TimedMessage pointerAt(double at, uint8_t op, uint8_t button, float x, float y) {
  return {at, wire::kPointer, pointerPayload(op, button, x, y)};
}

// Rounds up so that steps are never longer than kMoveInterval: 0.3 s / 0.016 gives 18.75, so 19
// steps. The tiny subtraction keeps an exact multiple, such as 0.032 s, from becoming 3 steps
// through rounding error. At least one step is returned, since callers divide by the result.
int stepsFor(double seconds) {
  return std::max(1, static_cast<int>(std::ceil(seconds / kMoveInterval - 1e-9)));
}

}  // namespace

// `t` is a local copy that each case moves on to the end of its gesture; `end` may be null when
// the caller does not need it.
std::vector<TimedMessage> messagesFor(const Gesture& g, double t, double* end) {
  using wire::kButtonPrimary;
  using wire::kButtonSecondary;
  using wire::kPointerMove;
  using wire::kPointerPress;
  using wire::kPointerRelease;
  std::vector<TimedMessage> out;
  switch (g.kind) {
    case Gesture::Kind::tap:
      out.push_back(pointerAt(t, kPointerPress, kButtonPrimary, g.x, g.y));
      out.push_back(pointerAt(t + kTapHold, kPointerRelease, kButtonPrimary, g.x, g.y));
      t += kTapHold;
      break;
    case Gesture::Kind::doubleTap:
      // Starting at 0, this presses at 0 and 0.15 and releases at 0.05 and 0.20, so the gap is
      // counted from press to press.
      for (int i = 0; i < 2; ++i) {
        double s = t + i * kDoubleTapGap;
        out.push_back(pointerAt(s, kPointerPress, kButtonPrimary, g.x, g.y));
        out.push_back(pointerAt(s + kTapHold, kPointerRelease, kButtonPrimary, g.x, g.y));
      }
      t += kDoubleTapGap + kTapHold;
      break;
    case Gesture::Kind::drag: {
      out.push_back(pointerAt(t, kPointerPress, kButtonPrimary, g.x, g.y));
      int steps = stepsFor(g.seconds);
      // Counting starts at 1 because the press already marks the starting point. The last step has
      // f = 1, so the pointer reaches the end position before the release, which carries the same
      // time stamp and follows it in the list.
      for (int i = 1; i <= steps; ++i) {
        float f = static_cast<float>(i) / static_cast<float>(steps);
        out.push_back(pointerAt(t + g.seconds * i / steps, kPointerMove, kButtonPrimary,
                                g.x + (g.x2 - g.x) * f, g.y + (g.y2 - g.y) * f));
      }
      t += g.seconds;
      out.push_back(pointerAt(t, kPointerRelease, kButtonPrimary, g.x2, g.y2));
      break;
    }
    case Gesture::Kind::longPress:
      // The phone only knows a press is long once it has been held, so the
      // secondary click goes out at the end of the hold.
      t += kLongPressHold;
      out.push_back(pointerAt(t, kPointerPress, kButtonSecondary, g.x, g.y));
      out.push_back(pointerAt(t + kTapHold, kPointerRelease, kButtonSecondary, g.x, g.y));
      t += kTapHold;
      break;
    case Gesture::Kind::scroll: {
      // The wheel acts where the pointer is: put it between the fingers first.
      out.push_back(pointerAt(t, kPointerMove, kButtonPrimary, g.x, g.y));
      int steps = stepsFor(g.seconds);
      // The total distance is split evenly over the messages: 0.38 over 19 steps sends 0.02 each
      // time.
      float dx = g.x2 / static_cast<float>(steps);
      float dy = g.y2 / static_cast<float>(steps);
      for (int i = 1; i <= steps; ++i) {
        out.push_back({t + g.seconds * i / steps, wire::kScroll, scrollPayload(dx, dy)});
      }
      t += g.seconds;
      break;
    }
    case Gesture::Kind::wait:
      t += g.seconds;
      break;
    case Gesture::Kind::keyframe:
      out.push_back({t, wire::kKeyframeRequest, keyframeRequestPayload()});
      break;
  }
  if (end != nullptr) *end = t;
  return out;
}

std::vector<TimedMessage> messagesFor(const std::vector<Gesture>& script) {
  std::vector<TimedMessage> out;
  double t = 0;
  for (const auto& g : script) {
    // `t` goes in by value as the start and is overwritten with the end, so gestures run back to
    // back. For "tap; wait 0.1; tap" the first release is at 0.05 and the second press at 0.15.
    // Without the wait both would fall at 0.05, and only list order puts the release first.
    auto part = messagesFor(g, t, &t);
    out.insert(out.end(), part.begin(), part.end());
  }
  return out;
}

namespace {

struct Command {
  const char* name;
  Gesture::Kind kind;
  size_t required;  // numbers that must follow
  size_t optional;  // numbers that may follow
};

// The parser takes its names and value counts from this table; names must match exactly, including
// case.
const Command kCommands[] = {
    {"tap", Gesture::Kind::tap, 2, 0},           {"doubletap", Gesture::Kind::doubleTap, 2, 0},
    {"drag", Gesture::Kind::drag, 4, 1},         {"longpress", Gesture::Kind::longPress, 2, 0},
    {"scroll", Gesture::Kind::scroll, 4, 1},     {"wait", Gesture::Kind::wait, 1, 0},
    {"keyframe", Gesture::Kind::keyframe, 0, 0},
};

bool inUnit(float v) { return v >= 0.0f && v <= 1.0f; }

}  // namespace

std::optional<std::vector<Gesture>> parseScript(std::string_view text, std::string* error) {
  std::vector<Gesture> script;
  std::string all(text);
  // Done before comments are stripped, so a ';' also ends a comment: in "# first; tap 0.5 0.5" the
  // tap still counts.
  std::replace(all.begin(), all.end(), ';', '\n');
  std::istringstream lines(all);
  std::string line;
  // The first bad command rejects the whole script; gestures parsed before it are dropped.
  auto fail = [&](const std::string& why) {
    if (error != nullptr) *error = why;
    return std::nullopt;
  };
  while (std::getline(lines, line)) {
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string name;
    // Blank lines and lines holding just a comment are skipped, so an empty text gives an empty
    // script rather than an error.
    if (!(words >> name)) continue;
    const Command* cmd = nullptr;
    for (const auto& c : kCommands) {
      if (name == c.name) cmd = &c;
    }
    if (cmd == nullptr) return fail("unknown touch command \"" + name + "\"");
    std::vector<double> values;
    std::string word;
    while (words >> word) {
      char* endp = nullptr;
      double v = std::strtod(word.c_str(), &endp);
      // The whole word must be consumed, which rejects "0.5x". strtod also accepts "inf" and
      // "nan", hence the finite check.
      if (endp == word.c_str() || *endp != '\0' || !std::isfinite(v)) {
        return fail("\"" + line + "\": \"" + word + "\" is not a number");
      }
      values.push_back(v);
    }
    if (values.size() < cmd->required || values.size() > cmd->required + cmd->optional) {
      return fail("\"" + line + "\": " + name + " takes " + std::to_string(cmd->required) +
                  (cmd->optional ? " or " + std::to_string(cmd->required + cmd->optional) : "") +
                  " numbers");
    }
    Gesture g;
    g.kind = cmd->kind;
    if (g.kind == Gesture::Kind::wait) {
      if (values[0] < 0) return fail("\"" + line + "\": a wait cannot be negative");
      g.seconds = values[0];
    } else if (g.kind != Gesture::Kind::keyframe) {
      g.x = static_cast<float>(values[0]);
      g.y = static_cast<float>(values[1]);
      if (!inUnit(g.x) || !inUnit(g.y)) {
        return fail("\"" + line + "\": positions are fractions of the screen, 0 to 1");
      }
      if (values.size() >= 4) {
        g.x2 = static_cast<float>(values[2]);
        g.y2 = static_cast<float>(values[3]);
        // Only a drag ends at a position. For a scroll these two values are distances, which may
        // be negative, so they are not held to 0..1.
        if (g.kind == Gesture::Kind::drag && (!inUnit(g.x2) || !inUnit(g.y2))) {
          return fail("\"" + line + "\": positions are fractions of the screen, 0 to 1");
        }
      }
      // A fifth value can only be the stroke length. Taps and long presses get the default too,
      // but their expansion uses fixed times and ignores it.
      g.seconds = values.size() == 5 ? values[4] : kDefaultStrokeSeconds;
      if (g.seconds <= 0 && (g.kind == Gesture::Kind::drag || g.kind == Gesture::Kind::scroll)) {
        return fail("\"" + line + "\": a stroke needs a positive length in seconds");
      }
    }
    script.push_back(g);
  }
  return script;
}

}  // namespace tavelo::phone
