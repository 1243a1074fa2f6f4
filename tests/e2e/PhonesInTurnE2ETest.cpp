// The real tavelo and a fake adb with several phones: a phone that comes
// while another is connected has its turn once that one leaves, one phone on
// two transports is opened once, and quitting takes back every reverse rule.
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "E2EFixture.h"

namespace tavelo::testing {
namespace {

// Compares whole lines, so a call with any extra argument is not counted: "devices" matches the
// plain listing and no "-s ..." call.
int count(const std::vector<std::string>& lines, const std::string& line) {
  return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

std::string launch(const std::string& serial) {
  return "-s " + serial + " shell am start -n com.orvanta.tavelo/.MainActivity";
}

// Waits until `polls` more device listings have been asked for.
bool waitPolls(const TaveloApp& app, int polls) {
  // The target is absolute: with 5 listings already logged and `polls` 3, it waits for the 8th.
  // Checks that something did not happen come after this, so that tavelo has had listings in which
  // to do it wrongly.
  return app.waitForAdbCall("devices", count(app.adbCalls(), "devices") + polls, 20);
}

TEST_F(TaveloE2E, APhoneThatCameWhileAnotherWasConnectedIsOpenedOnceThatOneLeaves) {
  startTavelo({"FIRST1\tdevice"});
  ASSERT_TRUE(app().waitForAdbCall(launch("FIRST1"), 1, 15)) << app().tail();
  auto phone = connectPhone(1080, 2400);
  ASSERT_GE(app().waitForLog("Tavelo: HP tersambung", 10), 0) << app().tail();

  // FIRST1 stays in the list, so the second phone is an addition while the first is still
  // connected, not a replacement for it.
  app().setDevices({"FIRST1\tdevice", "SECOND2\tdevice"});
  ASSERT_TRUE(waitPolls(app(), 3)) << app().tail();
  EXPECT_EQ(count(app().adbCalls(), launch("SECOND2")), 0) << "opened while the first streams";

  // Taken before close(), so the measured time includes tavelo noticing that the phone has gone.
  const auto left = std::chrono::steady_clock::now();
  phone->close();
  ASSERT_TRUE(app().waitForAdbCall(launch("SECOND2"), 1, 20))
      << "the second phone never got its turn\n"
      << app().tail();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - left).count();
  std::printf("second phone opened %.2f s after the first left\n", seconds);
  // The wait of 20 above only bounds a hang; this is the real limit, and a slow turn fails here
  // with its measured time.
  EXPECT_LT(seconds, 3.0);
  // FIRST1 is still listed after its phone closed. Two more listings give a repeated opening of
  // either phone the time to show up in the counts.
  ASSERT_TRUE(waitPolls(app(), 2));
  EXPECT_EQ(count(app().adbCalls(), launch("SECOND2")), 1);
  EXPECT_EQ(count(app().adbCalls(), launch("FIRST1")), 1);
}

TEST_F(TaveloE2E, APhoneListedOnTheCableAndOverWifiIsOpenedOnceThroughTheCable) {
  const std::string tls = "adb-R58M1X-Xy1z2w._adb-tls-connect._tcp";
  const std::string ip = "192.168.1.7:5555";
  // Built by hand because the serials below must be set before start(). The cable's entry is
  // neither first nor last, so choosing by position in the list would fail the test.
  app_ = std::make_unique<TaveloApp>(TaveloApp::Options{
      xorg().display(), {}, {tls + "\tdevice", "R58M1X\tdevice", ip + "\tdevice"}, "", {}});
  app().setOwnSerial(tls, "R58M1X");
  app().setOwnSerial(ip, "R58M1X");
  ASSERT_EQ(app().start(), "");
  ASSERT_TRUE(app().waitListening(true, 20)) << app().tail();
  ASSERT_TRUE(app().waitForAdbCall(launch("R58M1X"), 1, 15)) << app().tail();
  ASSERT_TRUE(waitPolls(app(), 3)) << app().tail();
  auto calls = app().adbCalls();
  int launches = 0;
  // Matches a launch on any transport. The cable's launch has already been seen, so a total of 1
  // leaves none for the other two names.
  for (const auto& c : calls) launches += c.find(" shell am start ") != std::string::npos;
  EXPECT_EQ(launches, 1) << "one phone, one opening";
  for (const auto& c : calls) {
    EXPECT_EQ(c.find(tls + " reverse"), std::string::npos) << c;
    EXPECT_EQ(c.find(ip + " reverse"), std::string::npos) << c;
  }
  // Several listings have gone by at this point, so a single query means the answer was kept
  // between them.
  EXPECT_EQ(count(calls, "-s " + tls + " shell getprop ro.serialno"), 1) << "asked once";
}

TEST_F(TaveloE2E, QuittingRemovesTheReverseRulesOfEveryPhone) {
  app_ = std::make_unique<TaveloApp>(TaveloApp::Options{
      xorg().display(), {}, {"APP1\tdevice", "WEB1\tdevice", "WEB2\tdevice"}, "", {}});
  // A phone without the app also gets a rule for port 27184, which is why the removals expected
  // below differ between APP1 and the other two.
  app().setAppInstalled(false, "WEB1");
  app().setAppInstalled(false, "WEB2");
  ASSERT_EQ(app().start(), "");
  ASSERT_TRUE(app().waitListening(true, 20)) << app().tail();
  // The rules must exist before quitting, or there would be nothing to take back and the removal
  // counts would fail.
  for (const std::string serial : {"WEB1", "WEB2"})
    ASSERT_TRUE(app().waitForAdbCall("-s " + serial + " reverse tcp:27184 tcp:27184", 1, 15))
        << app().tail();
  ASSERT_TRUE(app().waitForAdbCall("-s APP1 reverse tcp:27183 tcp:27183", 1, 15));

  const auto asked = std::chrono::steady_clock::now();
  EXPECT_EQ(app().quit(10), 0);
  std::printf("quit took %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
  auto calls = app().adbCalls();
  for (const std::string serial : {"APP1", "WEB1", "WEB2"})
    EXPECT_EQ(count(calls, "-s " + serial + " reverse --remove tcp:27183"), 1) << serial;
  for (const std::string serial : {"WEB1", "WEB2"})
    EXPECT_EQ(count(calls, "-s " + serial + " reverse --remove tcp:27184"), 1) << serial;
  EXPECT_EQ(count(calls, "-s APP1 reverse --remove tcp:27184"), 0) << "never reversed there";
  // With no removal at all the loop below would check nothing, but the counts above would already
  // have failed.
  auto removal = std::find_if(calls.begin(), calls.end(), [](const std::string& c) {
    return c.find("--remove") != std::string::npos;
  });
  // A listing under way at quit may still end; nothing else runs after.
  for (auto it = removal; it != calls.end(); ++it)
    EXPECT_TRUE(it->find("--remove") != std::string::npos || *it == "devices")
        << "ran after the rules were removed: " << *it;
}

}  // namespace
}  // namespace tavelo::testing
