#pragma once
// The compressor on Linux: libavcodec's H.264 encoders. A low-latency or
// hardware-only request tries the hardware encoders (VAAPI, NVENC, QSV) in
// turn; a request for a software encoder gets libx264 on its own API, tuned
// for zero latency (CompressX264Session.h).
// Statuses are libavcodec's error codes. Any thread.

#include <map>
#include <mutex>
#include <string>

#include "platform/Compression.h"

namespace tavelo::platform::linux {

struct LibavCompressorOptions {
  // Threads of the software encoder; 0 picks defaultEncoderThreads of the
  // CPUs this process may run on.
  int threads = 0;
  // false: hardware requests fail at once (tests and benchmarks that want the
  // software path only).
  bool tryHardware = true;
};

// The CPUs this process may run on (its affinity, as `taskset` or a
// container's cpuset leave it), not the machine's: more slice threads than
// cores only make each frame later.
int usableCpuCount();
// Half the CPUs, so that capture, conversion and the link keep theirs,
// and at least 2: on 2 cores two slice threads finish a frame sooner than one.
int defaultEncoderThreads(int usableCpus);

class LibavCompressor final : public Compressor {
 public:
  explicit LibavCompressor(LibavCompressorOptions options = {});
  SessionCreation createSession(int32_t width, int32_t height,
                                const EncoderSpecification& encoderSpec) override;

  int threads() const { return threads_; }

 private:
  LibavCompressorOptions options_;
  int threads_;
  std::mutex failedMutex_;
  // Hardware encoders that could not be opened, by name (and low latency),
  // with their status.
  std::map<std::string, Status> failedHardware_;
};

}  // namespace tavelo::platform::linux
