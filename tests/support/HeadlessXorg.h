#pragma once
// A private X server for tests: Xorg with the dummy video driver, headless,
// on a free display number, with RandR outputs DUMMY0..DUMMY15 (only DUMMY0 on
// at start), XTEST, DAMAGE, MIT-SHM and XFIXES. The constructor starts it and
// waits (bounded, 90 s: enough under a load average of 30) until a client can
// connect; the destructor stops and reaps it and removes its files. The server
// and the clients of run() and output() are tied to the test process (see
// TiedChild.h). Not copyable; use from one thread.
//
// Typical use:
//   HeadlessXorg xorg;
//   TAVELO_REQUIRE_XORG(xorg);            // skip or fail with a clear message
//   connect to xorg.display() ...
//
// Starting costs about a second; suites that need several tests on one
// server keep one in SetUpTestSuite.

#include <sys/types.h>
#include <string>
#include <vector>

#include "support/SkipOutsideCI.h"

namespace tavelo::testing {

class HeadlessXorg {
 public:
  struct Options {
    // Size of DUMMY0's mode at start ("Modes" of the config).
    int width = 1920;
    int height = 1080;
  };

  HeadlessXorg() : HeadlessXorg(Options{}) {}
  explicit HeadlessXorg(Options options);
  ~HeadlessXorg();
  HeadlessXorg(const HeadlessXorg&) = delete;
  HeadlessXorg& operator=(const HeadlessXorg&) = delete;

  // Non-empty when no Xorg can run on this machine at all (no Xorg binary or no
  // dummy driver). A test skips for that reason, except in CI (CI=true), where
  // a missing server is a fault of the machine and the test fails.
  static std::string skipReason();
  static bool inCI();

  // True when the server is up and accepting clients.
  bool ok() const { return pid_ > 0; }
  // Why starting failed (with the tail of the server's log), empty when ok().
  const std::string& error() const { return error_; }
  // The display name, for example ":41".
  const std::string& display() const { return display_; }
  int displayNumber() const { return number_; }
  // The server's process, for a benchmark that places it on CPUs.
  pid_t pid() const { return pid_; }

  // Runs a client program (no shell) with DISPLAY set to this server and
  // waits for it; returns its exit status, or -1 when it could not be run.
  // Its output goes to the test's stderr.
  int run(const std::vector<std::string>& argv) const;
  // Like run(), returning what the program wrote to stdout.
  std::string output(const std::vector<std::string>& argv) const;

 private:
  bool startOn(int number, const Options& options);
  void stop();
  std::string logTail() const;

  std::string dir_;
  std::string display_;
  std::string error_;
  int number_ = -1;
  pid_t pid_ = -1;
};

}  // namespace tavelo::testing

// Skips the test (no Xorg on this machine, outside CI) or fails it (CI, or a
// server that did not start). Use at the top of a test body or SetUp().
#define TAVELO_REQUIRE_XORG(server)                                            \
  do {                                                                         \
    const std::string _reason = ::tavelo::testing::HeadlessXorg::skipReason(); \
    if (!_reason.empty()) {                                                    \
      TAVELO_SKIP_OUTSIDE_CI() << "needs Xorg: " << _reason;                   \
    }                                                                          \
    ASSERT_TRUE((server).ok()) << (server).error();                            \
  } while (0)
