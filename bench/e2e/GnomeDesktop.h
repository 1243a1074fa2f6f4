#pragma once
// The benchmark's GNOME session: the headless Mutter the tests use
// (HeadlessMutter, which also pins it), and what the GNOME rows need of it:
// where its programs run, the screen cast of a
// virtual monitor for the plain pipeline there (RecordVirtual, the kind
// Tavelo's GNOME backend asks for, through that backend's own session code),
// and Mutter's CPU time. One thread: the benchmark's (the screen cast's
// signals arrive on its bus's thread).

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/HeadlessMutter.h"

namespace tavelo::platform::gnome {
class MutterBus;
class MutterSession;
}  // namespace tavelo::platform::gnome

namespace tavelo::bench {

// Where Mutter, what it started, PipeWire and WirePlumber run, as the kernel
// lists their threads' CPUs: "mutter 0-1, Xwayland 0-1, pipewire 0-1,
// wireplumber 0-1" ("0-1 and 0-14" when some thread is elsewhere).
std::string gnomeSessionCpus(const testing::HeadlessMutter& mutter);

// Mutter's CPU seconds (user + system, all threads) so far; < 0 when unknown.
double mutterCpuSeconds(const testing::HeadlessMutter& mutter);

// A virtual monitor's screen cast as a plain pipeline on GNOME would use it:
// a ScreenCast session of the benchmark's own (linked to a RemoteDesktop
// session, as Tavelo's) with one RecordVirtual stream, the pointer drawn
// in. The monitor appears once a PipeWire consumer connects to node() and
// asks for a size; it goes when this object is destroyed (the session stops
// and its bus connection closes).
class MutterScreenCast {
 public:
  // Null with `error` filled when Mutter refused or named no stream.
  static std::unique_ptr<MutterScreenCast> open(const testing::HeadlessMutter& mutter,
                                                std::string& error);
  ~MutterScreenCast();
  MutterScreenCast(const MutterScreenCast&) = delete;
  MutterScreenCast& operator=(const MutterScreenCast&) = delete;

  uint32_t node() const;

 private:
  MutterScreenCast() = default;

  std::shared_ptr<platform::gnome::MutterBus> bus_;
  std::shared_ptr<platform::gnome::MutterSession> session_;
};

}  // namespace tavelo::bench
