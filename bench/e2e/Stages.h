#pragma once
// Where a change's time goes inside Tavelo: the stage times tavelo writes
// with TAVELO_STAGE_TIMES set (one line per frame written to the phone,
// keyed by its capture stamp), joined with the probe's samples by that
// stamp. One thread (the owner's).

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "Probe.h"

namespace tavelo::bench {

// p50 of each stage, in ms, over the samples whose frame has a line; NaN
// for a stage none of them has.
struct StageSplit {
  double captureWait = NAN;  // the change drawn to the capture stamp
  double grab = NAN;         // reading the changed rows from the X server
  double convert = NAN;      // to NV12
  double toEncoder = NAN;    // the hop to the capture queue and the pump
  double encode = NAN;       // the encoder's own time, threads included
  double send = NAN;         // the hop to the link's queue and the socket write
  double toPhone = NAN;      // the write to the packet having arrived whole
  double decode = NAN;
  int joined = 0;  // samples with a stage line
};

// Reads `path` (as tavelo writes it) and splits `samples` by stage.
StageSplit splitByStage(const std::string& path, const std::vector<ChangeSample>& samples);

}  // namespace tavelo::bench
