#pragma once
// Programs a test starts (an X server, a session bus, Mutter, PipeWire, the
// clients of those), tied to the test process so that none outlives it, even
// when the test is killed with SIGKILL or crashes:
//  - each child gets the parent-death signal SIGKILL. The kernel sends it when
//    the *thread* that forked dies, so every fork happens on one thread of
//    this module's own that lives as long as the process;
//  - each child leads a process group of its own, and endTied() ends the whole
//    group, so what the child started in turn (Xwayland, services the bus
//    activated) goes with it;
//  - each child and everything it starts carries TAVELO_TEST_OWNER=<pid>:<start
//    time> in its environment; the first spawnTied() of a test process kills
//    every process whose owner is no longer running (what a killed run's
//    grandchildren left behind). A recycled pid does not pass for the owner:
//    its start time differs.
//
// Thread-safe: any thread may call these functions.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace tavelo::testing {

struct TiedSpawn {
  std::vector<std::string> argv;  // argv[0] is a path, or a name looked up in PATH
  // The child's whole environment ("NAME=value"); the owner mark is added.
  std::vector<std::string> environment;
  // stdin is /dev/null. stdout goes to `stdoutFd` when it is >= 0, else to
  // `stdoutPath` (truncated) when it is not empty, else where the test's goes.
  int stdoutFd = -1;
  std::string stdoutPath;
  // stderr: to wherever stdout goes, or the test's stderr.
  bool stderrToStdout = false;
  // The CPUs the child runs on from its first instruction (what it starts
  // inherits them); empty: the launcher's.
  std::vector<int> cpus;
};

// The highest-numbered CPU this process may run on, or -1 when it cannot be
// read: a set that differs from the whole whenever there is more than one.
int lastAllowedCpu();

// The child's pid, or -1 with `error` filled.
pid_t spawnTied(const TiedSpawn& spawn, std::string& error);

// SIGTERM to the child's group, at most `grace` for the child to end, then
// SIGKILL to the group; reaps the child. Returns its wait status (-1 when it
// was not ours to reap).
int endTied(pid_t pid, std::chrono::milliseconds grace = std::chrono::seconds(10));

// The environment of this process, for a child.
std::vector<std::string> currentEnvironment();

// Kills the processes that children of test processes no longer running left
// behind; spawnTied() calls it once per process. Returns how many it killed.
int killLeftovers();

// The value this process's children carry as TAVELO_TEST_OWNER.
std::string ownerMark();

// Whether the test process that a mark ("<pid>:<start time>") names still runs.
bool ownerStillRuns(const std::string& mark);

}  // namespace tavelo::testing
