#pragma once
// The plain GStreamer pipeline for the same screen region: ximagesrc (the
// whole region read each frame) or, on GNOME, pipewiresrc on the screen cast
// of a virtual monitor of that size (a frame whenever Mutter drew one; the
// consumer's size makes the monitor's) -> videoconvert on 2 threads -> x264enc
// ultrafast zerolatency -> H.264 in RTP (RFC 6184) framed on TCP
// (RFC 4571) to loopback. The receiving end runs in this process: it
// depayloads the RTP packets and hands an access unit to the same low-delay
// decoder the phone stand-in uses as soon as the packet with the marker bit
// (the access unit's last) has arrived.
//
// The receiving thread calls onPicture; everything else is the owner's thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "PeerListener.h"
#include "e2e/harness/ChildProcess.h"
#include "phone/lib/Picture.h"

namespace tavelo::bench {

class GstreamerPipeline {
 public:
  struct Options {
    std::string display;  // ":41"
    int x = 0, y = 0, width = 0, height = 0;
    // Not 0: the source is this PipeWire node (a Mutter screen cast) at
    // width x height instead of the X display; `env` then names the session
    // (XDG_RUNTIME_DIR, where PipeWire's socket is).
    uint32_t pipeWireNode = 0;
    std::map<std::string, std::string> env;
    int fps = 60;
    int kbps = 24000;
    std::vector<int> cpus;  // pin the pipeline (and the receiving thread) here; empty: any
    std::string logFile;
  };

  GstreamerPipeline() = default;
  ~GstreamerPipeline();

  // Empty when gst-launch-1.0 and the elements are there (pipewiresrc
  // instead of ximagesrc with `pipeWire`), otherwise what is missing.
  static std::string missing(bool pipeWire = false);

  // Starts listening and the pipeline; empty on success, otherwise why not.
  std::string start(const Options& options);
  void stop();

  pid_t pid() const { return gst_.pid(); }

  // Receiving thread: each decoded picture and the steady-clock ns when done.
  std::function<void(const phone::Picture&, uint64_t)> onPicture;

 private:
  void receive(std::vector<int> cpus);

  PeerListener listener_;
  std::atomic<bool> stopping_{false};
  std::thread receiver_;
  testing::ChildProcess gst_;
};

}  // namespace tavelo::bench
