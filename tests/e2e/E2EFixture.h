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

class TaveloE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  // Starts tavelo with these adb devices; fails the case if it does not listen.
  void startTavelo(const std::vector<std::string>& devices = {});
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
