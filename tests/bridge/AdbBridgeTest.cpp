// The bridge's polling logic on simulated processes in simulated time.
#include "bridge/AdbBridge.h"

#include <gtest/gtest.h>

#include <set>

#include "base/SimScheduler.h"
#include "platform/sim/SimProcesses.h"
#include "support/LogCapture.h"

namespace tavelo {
namespace {

using platform::ProcessResult;
using platform::sim::SimProcesses;
using Serials = std::vector<std::string>;

constexpr const char* kAdb = "/sdk/platform-tools/adb";
constexpr const char* kHeader = "List of devices attached\n";

std::string reverse(const std::string& serial) {
  return "-s " + serial + " reverse tcp:27183 tcp:27183";
}
std::string launch(const std::string& serial) {
  return "-s " + serial + " shell am start -n com.orvanta.tavelo/.MainActivity";
}
std::string askApp(const std::string& serial) {
  return "-s " + serial + " shell pm path com.orvanta.tavelo";
}
std::string reverseWeb(const std::string& serial) {
  return "-s " + serial + " reverse tcp:27184 tcp:27184";
}
std::string openPage(const std::string& serial) {
  return "-s " + serial +
         " shell am start -a android.intent.action.VIEW -d http://localhost:27184/";
}

class AdbBridgeTest : public ::testing::Test {
 protected:
  AdbBridgeTest() {
    processes_->setEnvironmentVariable("ANDROID_HOME", "/sdk");
    processes_->setExecutable(kAdb);
    processes_->setScript([this](const SimProcesses::Call& call) {
      EXPECT_TRUE(queue_->isCurrent()) << "adb runs on the bridge's queue";
      EXPECT_EQ(call.program, kAdb);
      if (call.arguments == std::vector<std::string>{"devices"}) return devicesResult_;
      const auto& a = call.arguments;
      if (a.size() == 6 && a[2] == "shell" && a[3] == "pm" && a[4] == "path") {
        bool installed = withoutApp_.count(a[1]) == 0 && a[5] == "com.orvanta.tavelo";
        return SimProcesses::exited(installed ? "package:/data/app/~~x/base.apk\n" : "");
      }
      return SimProcesses::exited("");
    });
  }

  std::shared_ptr<AdbBridge> makeBridge(AdbBridge::Options options = {}) {
    auto bridge = AdbBridge::create(queue_, processes_, options);
    bridge->isClientConnected = [this] {
      EXPECT_TRUE(queue_->isCurrent());
      return connected_;
    };
    bridge->isPaused = [this] { return paused_; };
    bridge->onDevicesChanged = [this](const Serials& serials) {
      EXPECT_TRUE(queue_->isCurrent());
      published_.push_back(serials);
    };
    return bridge;
  }

  void setDevices(const std::string& lines) { devicesResult_ = SimProcesses::exited(lines); }

  // Each call as its arguments joined by spaces, then forgets them.
  std::vector<std::string> takeCalls() {
    std::vector<std::string> out;
    for (const auto& call : processes_->calls()) {
      std::string line;
      for (const auto& argument : call.arguments) line += (line.empty() ? "" : " ") + argument;
      out.push_back(line);
    }
    processes_->clearCalls();
    return out;
  }

  std::shared_ptr<SimScheduler> scheduler_ = SimScheduler::create();
  std::shared_ptr<SimQueue> queue_ = scheduler_->makeQueue("tavelo.adb");
  std::shared_ptr<SimProcesses> processes_ = std::make_shared<SimProcesses>();
  ProcessResult devicesResult_ = SimProcesses::exited(kHeader);
  bool connected_ = false;
  bool paused_ = false;
  std::set<std::string> withoutApp_;  // phones on which the app is not installed
  std::vector<Serials> published_;
};

TEST_F(AdbBridgeTest, FindsAdbAtConstructionAndStartsNothing) {
  auto bridge = makeBridge();
  EXPECT_EQ(bridge->adbPath(), kAdb);
  EXPECT_EQ(bridge->port, 27183);
  EXPECT_EQ(bridge->androidActivity, "com.orvanta.tavelo/.MainActivity");
  scheduler_->runFor(10);
  EXPECT_TRUE(processes_->calls().empty());
}

TEST_F(AdbBridgeTest, PollsAtOnceThenEveryTwoSecondsWithTheTimeLimit) {
  auto bridge = makeBridge();
  bridge->start();
  bridge->start();  // a second start adds no second timer
  scheduler_->runDue();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"devices"});
  scheduler_->runFor(1.999);
  EXPECT_TRUE(takeCalls().empty());
  scheduler_->runFor(0.001);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"devices"});
  scheduler_->runFor(6);
  EXPECT_EQ(takeCalls().size(), 3u);
  processes_->setScript([](const SimProcesses::Call& call) {
    EXPECT_EQ(call.timeLimitSeconds, 10.0);
    return SimProcesses::exited("");
  });
  scheduler_->runFor(2);
}

TEST_F(AdbBridgeTest, PollSequence) {
  struct Step {
    const char* name;
    std::string devices;  // lines after the header
    bool connected;
    bool paused;
    std::vector<std::string> calls;  // after "devices"
    std::optional<Serials> published;
    std::vector<std::string> logged;
    bool serverDown = false;  // our server is not listening (the port is taken)
  };
  const std::vector<Step> steps = {
      {"nothing attached", "", false, false, {}, std::nullopt, {}},
      {"a phone appears: reverse and launch",
       "ABC123\tdevice\n",
       false,
       false,
       {reverse("ABC123"), askApp("ABC123"), launch("ABC123")},
       Serials{"ABC123"},
       {"Tavelo: HP ABC123 terdeteksi, membuka aplikasi"}},
      {"same phone: reverse again, no launch, nothing published",
       "ABC123\tdevice\n",
       false,
       false,
       {reverse("ABC123")},
       std::nullopt,
       {}},
      {"unauthorized phone adds nothing",
       "ABC123\tdevice\nXYZ\tunauthorized\n",
       false,
       false,
       {reverse("ABC123")},
       std::nullopt,
       {}},
      {"connected: list published, nothing runs",
       "ABC123\tdevice\nDEF456\tdevice\n",
       true,
       false,
       {},
       Serials{"ABC123", "DEF456"},
       {}},
      {"still connected", "ABC123\tdevice\nDEF456\tdevice\n", true, false, {}, std::nullopt, {}},
      {"paused", "ABC123\tdevice\nDEF456\tdevice\n", false, true, {}, std::nullopt, {}},
      {"free again: both reversed in order, the one seen while connected is not launched",
       "ABC123\tdevice\nDEF456\tdevice\n",
       false,
       false,
       {reverse("ABC123"), reverse("DEF456")},
       std::nullopt,
       {}},
      {"unplugging the last phones publishes an empty list", "", false, false, {}, Serials{}, {}},
      {"plugged in again: seen anew",
       "DEF456\tdevice\n",
       false,
       false,
       {reverse("DEF456"), askApp("DEF456"), launch("DEF456")},
       Serials{"DEF456"},
       {"Tavelo: HP DEF456 terdeteksi, membuka aplikasi"}},
      {"order follows the output",
       "ZZZ\tdevice\nDEF456\tdevice\n",
       false,
       false,
       {reverse("ZZZ"), reverse("DEF456"), askApp("ZZZ"), launch("ZZZ")},
       Serials{"ZZZ", "DEF456"},
       {"Tavelo: HP ZZZ terdeteksi, membuka aplikasi"}},
      {"phone appears while paused: recorded, never launched",
       "ZZZ\tdevice\nDEF456\tdevice\nNEW\tdevice\n",
       false,
       true,
       {},
       Serials{"ZZZ", "DEF456", "NEW"},
       {}},
      {"after the pause: reversed only",
       "ZZZ\tdevice\nDEF456\tdevice\nNEW\tdevice\n",
       false,
       false,
       {reverse("ZZZ"), reverse("DEF456"), reverse("NEW")},
       std::nullopt,
       {}},
      {"the port is not ours: no reverse, no launch; a new phone waits",
       "ZZZ\tdevice\nLATE\tdevice\n",
       false,
       false,
       {},
       Serials{"ZZZ", "LATE"},
       {},
       true},
      {"still not ours", "ZZZ\tdevice\nLATE\tdevice\n", false, false, {}, std::nullopt, {}, true},
      {"ours again: reversed, and the phone that came meanwhile is launched",
       "ZZZ\tdevice\nLATE\tdevice\n",
       false,
       false,
       {reverse("ZZZ"), reverse("LATE"), askApp("LATE"), launch("LATE")},
       std::nullopt,
       {"Tavelo: HP LATE terdeteksi, membuka aplikasi"}},
      {"launched once only",
       "ZZZ\tdevice\nLATE\tdevice\n",
       false,
       false,
       {reverse("ZZZ"), reverse("LATE")},
       std::nullopt,
       {}},
  };

  auto bridge = makeBridge();
  bool serverDown = false;
  bridge->isServerListening = [&] { return !serverDown; };
  bridge->start();
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE(step.name);
    setDevices(kHeader + step.devices + "\n");
    serverDown = step.serverDown;
    connected_ = step.connected;
    paused_ = step.paused;
    testing::LogCapture log;
    published_.clear();
    scheduler_->runFor(i == 0 ? 0 : 2);
    auto calls = takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.front(), "devices");
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), step.calls);
    if (step.published) {
      EXPECT_EQ(published_, std::vector<Serials>{*step.published});
    } else {
      EXPECT_TRUE(published_.empty());
    }
    EXPECT_EQ(log.messages(), step.logged);
  }
}

TEST_F(AdbBridgeTest, FailedListingsCountAsNoPhones) {
  struct Case {
    const char* name;
    ProcessResult result;
    std::vector<std::string> logged;
  };
  const std::vector<Case> cases = {
      {"cannot start", SimProcesses::failedToStart(), {}},
      {"not UTF-8", SimProcesses::exited(std::string(kHeader) + "ABC123\tdevice\n\xFF\n"), {}},
      {"hung and killed",
       SimProcesses::timedOut(),
       {"Tavelo: adb devices tidak selesai dalam 10 detik, dihentikan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bridge = makeBridge();
    bridge->start();
    setDevices(std::string(kHeader) + "ABC123\tdevice\n");
    scheduler_->runDue();
    takeCalls();
    published_.clear();

    devicesResult_ = c.result;
    testing::LogCapture log;
    scheduler_->runFor(2);
    EXPECT_EQ(takeCalls(), std::vector<std::string>{"devices"});
    EXPECT_EQ(published_, std::vector<Serials>{Serials{}});
    EXPECT_EQ(log.messages(), c.logged);

    // The next poll runs as usual; the phone counts as newly seen.
    setDevices(std::string(kHeader) + "ABC123\tdevice\n");
    scheduler_->runFor(2);
    EXPECT_EQ(takeCalls(), (std::vector<std::string>{"devices", reverse("ABC123"), askApp("ABC123"),
                                                     launch("ABC123")}));
    bridge.reset();
    scheduler_->runFor(2);
    published_.clear();
  }
}

TEST_F(AdbBridgeTest, APhoneWithoutTheAppGetsThePhonePage) {
  withoutApp_ = {"WEB1"};
  struct Step {
    const char* name;
    std::string devices;
    bool connected;
    std::vector<std::string> calls;  // after "devices"
    std::vector<std::string> logged;
  };
  const std::vector<Step> steps = {
      {"new: asked, then both ports reversed and the page opened",
       "WEB1\tdevice\n",
       false,
       {reverse("WEB1"), askApp("WEB1"), reverseWeb("WEB1"), openPage("WEB1")},
       {"Tavelo: HP WEB1 tanpa aplikasi, membuka http://localhost:27184/ di browser"}},
      {"next poll: both ports kept reversed, nothing opened again",
       "WEB1\tdevice\n",
       false,
       {reverse("WEB1"), reverseWeb("WEB1")},
       {}},
      {"a phone with the app beside it: launched as ever, one port",
       "WEB1\tdevice\nAPP1\tdevice\n",
       false,
       {reverse("WEB1"), reverseWeb("WEB1"), reverse("APP1"), askApp("APP1"), launch("APP1")},
       {"Tavelo: HP APP1 terdeteksi, membuka aplikasi"}},
      {"while the page is connected: nothing runs", "WEB1\tdevice\nAPP1\tdevice\n", true, {}, {}},
      {"unplugged", "APP1\tdevice\n", false, {reverse("APP1")}, {}},
      {"plugged in again after the app was installed: the app",
       "APP1\tdevice\nWEB1\tdevice\n",
       false,
       {reverse("APP1"), reverse("WEB1"), askApp("WEB1"), launch("WEB1")},
       {"Tavelo: HP WEB1 terdeteksi, membuka aplikasi"}},
  };
  auto bridge = makeBridge();
  bridge->start();
  for (size_t i = 0; i < steps.size(); ++i) {
    const auto& step = steps[i];
    SCOPED_TRACE(step.name);
    if (i == 5) withoutApp_.clear();
    setDevices(kHeader + step.devices + "\n");
    connected_ = step.connected;
    testing::LogCapture log;
    scheduler_->runFor(i == 0 ? 0 : 2);
    auto calls = takeCalls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), step.calls);
    EXPECT_EQ(log.messages(), step.logged);
  }
}

TEST_F(AdbBridgeTest, EveryHungCallIsLoggedOnceWithItsArgumentsAndLimit) {
  processes_->setScript([](const SimProcesses::Call& call) {
    if (call.arguments[0] == "devices") return SimProcesses::exited("P1\tdevice\n");
    return SimProcesses::timedOut();
  });
  AdbBridge::Options options;
  options.timeLimitSeconds = 0.5;
  options.port = 5555;
  auto bridge = makeBridge(options);
  testing::LogCapture log;
  bridge->start();
  scheduler_->runDue();
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{
                "Tavelo: adb -s P1 reverse tcp:5555 tcp:5555 tidak selesai dalam 0.5 detik, "
                "dihentikan",
                "Tavelo: adb -s P1 shell pm path com.orvanta.tavelo tidak selesai dalam 0.5 "
                "detik, dihentikan",
                "Tavelo: HP P1 terdeteksi, membuka aplikasi",
                "Tavelo: adb -s P1 shell am start -n com.orvanta.tavelo/.MainActivity tidak "
                "selesai dalam 0.5 detik, dihentikan"}));
}

TEST_F(AdbBridgeTest, WithoutAdbNothingRunsAndNothingIsPublished) {
  processes_->setExecutable(kAdb, false);
  auto bridge = makeBridge();
  EXPECT_EQ(bridge->adbPath(), std::nullopt);
  bridge->start();
  scheduler_->runFor(10);
  EXPECT_TRUE(processes_->calls().empty());
  EXPECT_TRUE(published_.empty());
}

TEST_F(AdbBridgeTest, AnAdbInstalledWhileRunningIsFoundAtTheNextPoll) {
  processes_->setExecutable(kAdb, false);
  setDevices(std::string(kHeader) + "P1\tdevice\n");
  testing::LogCapture log;
  auto bridge = makeBridge();
  bridge->start();
  scheduler_->runFor(5);
  EXPECT_EQ(bridge->adbPath(), std::nullopt);
  EXPECT_TRUE(processes_->calls().empty());
  processes_->setExecutable(kAdb);
  scheduler_->runFor(2);
  EXPECT_EQ(bridge->adbPath(), kAdb);
  EXPECT_EQ(published_, (std::vector<Serials>{{"P1"}}));
  EXPECT_EQ(log.count(std::string("Tavelo: adb ditemukan: ") + kAdb), 1);
  scheduler_->runFor(10);
  EXPECT_EQ(log.count(std::string("Tavelo: adb ditemukan: ") + kAdb), 1) << "found once";
}

TEST_F(AdbBridgeTest, AHungListingIsFollowedByOnePollOnTheGridNotABurstOfMissedOnes) {
  const double started = scheduler_->now();
  std::vector<double> polls;
  bool hang = true;
  processes_->setScript([&](const SimProcesses::Call& call) {
    if (call.arguments[0] != "devices") return SimProcesses::exited("");
    polls.push_back(scheduler_->now() - started);
    if (!hang) return SimProcesses::exited(kHeader);
    hang = false;
    scheduler_->spend(call.timeLimitSeconds);  // runs until it is killed
    return SimProcesses::timedOut();
  });
  AdbBridge::Options options;
  options.timeLimitSeconds = 9.5;
  auto bridge = makeBridge(options);
  bridge->start();
  scheduler_->runFor(14.5);
  // The polls due at 2, 4, 6 and 8 s passed while adb hung: skipped.
  EXPECT_EQ(polls, (std::vector<double>{0, 10, 12, 14}));
}

TEST_F(AdbBridgeTest, AReleasedBridgeStopsPolling) {
  auto bridge = makeBridge();
  bridge->start();
  scheduler_->runDue();
  takeCalls();
  bridge.reset();
  scheduler_->runFor(10);
  EXPECT_TRUE(processes_->calls().empty());
}

}  // namespace
}  // namespace tavelo
