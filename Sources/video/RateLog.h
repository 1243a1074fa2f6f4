#pragma once
// Every coded frame's plan and outcome, for the benchmark: with
// TAVELO_RATE_LOG naming a file, each frame the encoder produced under
// Tavelo's rate control appends one line to it,
//
//   <capture> <kind> <quantizer> <predicted bytes> <bytes>
//
// the capture stamp (the steady clock in ns, the one the phone is sent) and
// the kind as one letter: k (keyframe), c (change) or r (refinement). Without
// the variable every call is one relaxed load and nothing else.
//
// Callable from any thread. The file is opened once, at the first frame, as
// the user's own (created 0600, never through a link); a file that cannot be
// opened turns the log off.

#include <cstdint>

#include "video/RateControl.h"

namespace tavelo::ratelog {

void coded(uint64_t captureTS, const CodedFrame& frame);

}  // namespace tavelo::ratelog
