#pragma once
// A QApplication on a private headless X server (Xorg, dummy driver), for the
// suites that must see real X windows: the screenshots and the tray's
// behaviour on a desktop without a tray. The server and the application live
// for the whole test process.

#include "support/HeadlessXorg.h"

namespace tavelo::testing {

// The server the application runs on; null before the environment is set up.
HeadlessXorg* sharedXorg();

}  // namespace tavelo::testing

// Skips or fails (see TAVELO_REQUIRE_XORG) unless the shared server is up.
#define TAVELO_REQUIRE_SHARED_XORG()                       \
  do {                                                     \
    ASSERT_NE(::tavelo::testing::sharedXorg(), nullptr);   \
    TAVELO_REQUIRE_XORG(*::tavelo::testing::sharedXorg()); \
  } while (0)
