#pragma once
// The fixture every end-to-end case shares: one headless Xorg per suite, and a
// fresh `tavelo` per case (its own HOME and fake adb) with helpers to connect
// the phone stand-in, find the virtual monitor, and wait on the log. Every
// wait is bounded; the destructors stop every process a case started.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "e2e/harness/Monitors.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessXorg.h"

namespace tavelo::testing {

// A length of time a case spends (a flood, a soak) that the one who runs it may
// set in the environment, e.g. TAVELO_E2E_FLOOD_SECONDS=60: seconds, more than
// 0 and at most an hour. Unset: `fallback`; set to anything else: the case
// fails, naming the variable, and `fallback` is used.
double e2eSeconds(const char* variable, double fallback);

class TaveloE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Starts tavelo with these adb devices and stored settings ("key", "value");
  // fails the case if it does not listen.
  void startTavelo(const std::vector<std::string>& devices = {},
                   const std::vector<std::pair<std::string, std::string>>& settings = {});
  // A connected stand-in that has said hello with this version and screen.
  std::unique_ptr<phone::PhoneClient> connectPhone(uint32_t width, uint32_t height,
                                                   uint32_t version = 3);
  // Waits for the virtual monitor to appear in RandR's list.
  std::optional<XMonitor> waitMonitor(double timeoutSeconds = 15);
  // Waits until the newest monitor has taken its preset's mode (the log's
  // "Tavelo: mode <key> <w>x<h> -> 0" after "monitor virtual dibuat") and
  // capture has started again at that size; then the monitor as RandR lists it.
  std::optional<XMonitor> settledMonitor(double timeoutSeconds = 15);
  bool waitNoMonitor(double timeoutSeconds = 15);
  // Waits until the client has decoded at least `count` pictures.
  static bool waitDecoded(phone::PhoneClient& client, int count, double timeoutSeconds = 15);

  HeadlessXorg& xorg() { return *xorg_; }
  TaveloApp& app() { return *app_; }

  static HeadlessXorg* xorg_;
  std::unique_ptr<TaveloApp> app_;
};

}  // namespace tavelo::testing
