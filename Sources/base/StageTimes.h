#pragma once
// When each frame leaves each stage of the way to the phone, for the
// benchmark: with TAVELO_STAGE_TIMES naming a file, every frame that has been
// written to the phone's socket appends one line to it,
//
//   <capture> <grabbed> <converted> <encodeStart> <encoded> <written>
//
// each the steady clock in ns (the capture stamp, the one the phone is
// sent, is the frame's key; a stage a frame did not pass through is 0).
// Without the variable every mark is one relaxed load and nothing else.
//
// Callable from any thread. The file is opened once, at the first mark, as
// the user's own (created 0600, never through a link); a file that cannot be
// opened turns the marks off.

#include <cstdint>

namespace tavelo::stages {

enum class Stage { grabbed, converted, encodeStart, encoded, written };

// Notes that the frame stamped `captureTS` has just left `stage`; `written`
// completes the frame's line. Frames never completed are forgotten after a
// few dozen newer ones.
void mark(uint64_t captureTS, Stage stage);

// True when the marks go to a file.
bool enabled();

}  // namespace tavelo::stages
