#pragma once
// For a case that needs something of the machine: a program or library the
// install script brings (Xorg, Mutter, Chromium, Xvfb, the built tavelo),
// root, or the phone port 27183 free. On a developer's machine without it the
// case is skipped; under CI=true (which .ci/run sets) the machine is set up by
// the install script and runs as root in a network of its own, so a missing
// need is the fault and the case fails with the same message:
//
//   if (geteuid() != 0) TAVELO_SKIP_OUTSIDE_CI() << "needs root to ...";
//
// Like GTEST_SKIP() it returns from the function it is used in. The file
// that uses it includes GoogleTest; this header does not, so that the
// fixtures' headers (HeadlessXorg.h), which the benchmarks share, stay free
// of it.

namespace tavelo::testing {

// True when the environment says CI ("true" or "1").
bool inCI();

}  // namespace tavelo::testing

#define TAVELO_SKIP_OUTSIDE_CI()                                                        \
  return ::testing::internal::AssertHelper(                                             \
             ::tavelo::testing::inCI() ? ::testing::TestPartResult::kFatalFailure       \
                                       : ::testing::TestPartResult::kSkip,              \
             __FILE__, __LINE__, ::tavelo::testing::inCI() ? "Failed (CI=true)" : "") = \
             ::testing::Message()
