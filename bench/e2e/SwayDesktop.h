#pragma once
// The benchmark's sway: the headless sway the tests use (HeadlessSway: as
// nobody, tied to this process), and what the sway rows need of it: the
// output a pipeline streams, the plain pipeline there (wf-recorder), and
// sway's threads pinned beside the pipeline's, as the pipeline's own
// compositor. One thread: the benchmark's.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "e2e/harness/Monitors.h"
#include "support/HeadlessSway.h"

namespace tavelo::bench {

// The output a run streams: made by create_output (or Tavelo) beside the
// desktop's HEADLESS-1 and not parked; its rectangle in pixels.
std::optional<testing::XMonitor> swayStreamedOutput(const testing::HeadlessSway& sway);

// An output of `width` x `height` pixels at scale 1 to the right of the
// desktop for a plain pipeline: the one an earlier run left parked (sway 1.7
// cannot remove one), or a new one.
std::optional<testing::XMonitor> swayOutputLike(const testing::HeadlessSway& sway, int width,
                                                int height);
// Puts it out of the way again, where the next run (Tavelo too) takes it.
void swayPark(const testing::HeadlessSway& sway, const std::string& name);

// Focuses the output, so that the next window opens there.
bool swayFocus(const testing::HeadlessSway& sway, const std::string& name);

// The compositor socket's path, for a client of the benchmark's own.
std::string swaySocketPath(const testing::HeadlessSway& sway);

// wf-recorder grabbing `output` (damage-driven, like Tavelo) into libx264
// ultrafast/zerolatency 4:2:0, in NUT: its arguments up to the output URL.
std::vector<std::string> wfRecorderCommand(const std::string& output);

// Pins every thread of `pid` to `cpus` (empty: any CPU).
void pinProcess(pid_t pid, const std::vector<int>& cpus);

}  // namespace tavelo::bench
