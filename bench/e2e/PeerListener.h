#pragma once
// The receiving end's socket of a plain pipeline: a listener on 127.0.0.1 at
// a free port, and the one connection the pipeline makes to it. listen() and
// close() on the owner's thread, accept() on the receiving thread (which it
// also pins to the pipeline's CPUs).

#include <atomic>
#include <vector>

namespace tavelo::bench {

class PeerListener {
 public:
  PeerListener() = default;
  ~PeerListener() { close(); }
  PeerListener(const PeerListener&) = delete;
  PeerListener& operator=(const PeerListener&) = delete;

  // The port it listens on, or 0 when it cannot listen.
  int listen();
  // Pins the calling thread to `cpus` (empty: any) and waits for the
  // connection until `stopping`; its descriptor, or -1.
  int accept(const std::vector<int>& cpus, const std::atomic<bool>& stopping);
  void close();

 private:
  int fd_ = -1;
};

}  // namespace tavelo::bench
