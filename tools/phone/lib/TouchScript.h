#pragma once
// Touch gestures as the phone sends them: each gesture becomes a list of
// timed wire messages (pointer and scroll packets, and keyframe requests),
// and a script is a list of gestures in text form. Pure functions.
//
// Script text: commands separated by newlines or ';', '#' starts a comment.
// Positions and distances are fractions of the phone screen (0..1).
//   tap X Y                     press and release, 50 ms apart
//   doubletap X Y               two taps 150 ms apart
//   drag X1 Y1 X2 Y2 [SECONDS]  press, moves every 16 ms, release (default 0.3 s)
//   longpress X Y               held 0.5 s: the phone then sends the secondary button
//   scroll X Y DX DY [SECONDS]  two fingers at X Y moving by DX DY (default 0.3 s)
//   wait SECONDS
//   keyframe                    a keyframe request

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::phone {

struct TimedMessage {
  double at = 0;  // seconds from the start of the script
  uint8_t type = 0;
  std::vector<uint8_t> payload;
  bool operator==(const TimedMessage&) const = default;
};

struct Gesture {
  enum class Kind { tap, doubleTap, drag, longPress, scroll, wait, keyframe };
  Kind kind = Kind::tap;
  float x = 0, y = 0;    // where it starts
  float x2 = 0, y2 = 0;  // drag: where it ends; scroll: the distance
  double seconds = 0;    // drag/scroll length, wait time
};

// Timing of the gestures (seconds).
inline constexpr double kTapHold = 0.05;
inline constexpr double kDoubleTapGap = 0.15;
inline constexpr double kLongPressHold = 0.5;
inline constexpr double kMoveInterval = 0.016;
inline constexpr double kDefaultStrokeSeconds = 0.3;

// The messages of one gesture starting at `start`; also returns its end time.
std::vector<TimedMessage> messagesFor(const Gesture& gesture, double start, double* end);
// The messages of a whole script, gestures one after another.
std::vector<TimedMessage> messagesFor(const std::vector<Gesture>& script);

// Parses a script; empty with `error` set (naming the bad command) when a
// command is unknown, has the wrong number of values, or a position lies
// outside 0..1.
std::optional<std::vector<Gesture>> parseScript(std::string_view text, std::string* error);

}  // namespace tavelo::phone
