// The bridge's polling logic on simulated processes in simulated time.
#include "bridge/AdbBridge.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/SimScheduler.h"
#include "platform/sim/SimProcesses.h"
#include "support/LogCapture.h"

namespace tavelo {
namespace {

using platform::ProcessResult;
using platform::sim::SimProcesses;
using Serials = std::vector<std::string>;

// Must stay the ANDROID_HOME value set in the fixture, /sdk, followed by platform-tools/adb: the
// tests expect the bridge to arrive at exactly this path.
constexpr const char* kAdb = "/sdk/platform-tools/adb";
constexpr const char* kHeader = "List of devices attached\n";

// The expected calls are built in the form takeCalls gives back, arguments joined by single
// spaces. The port is the default 27183, so a test that sets another port has to spell its calls
// out.
std::string reverse(const std::string& serial) {
  return "-s " + serial + " reverse tcp:27183 tcp:27183";
}
std::string launch(const std::string& serial) {
  return "-s " + serial + " shell am start -n com.orvanta.tavelo/.MainActivity";
}
// The question that decides between app and browser page: an answer with a package path means the
// app is there, an empty one that it is not.
std::string askApp(const std::string& serial) {
  return "-s " + serial + " shell pm path com.orvanta.tavelo";
}
// The second rule, for the web port, is expected only for phones that get the page; a phone with
// the app needs 27183 alone.
std::string reverseWeb(const std::string& serial) {
  return "-s " + serial + " reverse tcp:27184 tcp:27184";
}
std::string askSerial(const std::string& serial) {
  return "-s " + serial + " shell getprop ro.serialno";
}
// A removal names one port, so a phone with both rules needs two of these calls.
std::string unreverse(const std::string& serial, int port) {
  return "-s " + serial + " reverse --remove tcp:" + std::to_string(port);
}
std::string openPage(const std::string& serial) {
  return "-s " + serial +
         " shell am start -a android.intent.action.VIEW -d http://localhost:27184/";
}

// Runs one bridge on a simulated queue, with a script answering in place of adb. A test sets the
// members below, lets simulated time pass so that a poll reads them, then compares the recorded
// calls, published lists and log lines. Nothing happens between two runs of the scheduler, so
// changing the members there needs no lock.
class AdbBridgeTest : public ::testing::Test {
 protected:
  // The environment and the executable are in place before a test can make a bridge, because the
  // bridge already looks for adb when it is created.
  AdbBridgeTest() {
    processes_->setEnvironmentVariable("ANDROID_HOME", "/sdk");
    processes_->setExecutable(kAdb);
    processes_->setScript([this](const SimProcesses::Call& call) {
      EXPECT_TRUE(queue_->isCurrent()) << "adb runs on the bridge's queue";
      EXPECT_EQ(call.program, kAdb);
      // Read at the moment of the call, so a listing set between two polls is what the next poll
      // sees.
      if (call.arguments == std::vector<std::string>{"devices"}) return devicesResult_;
      const auto& a = call.arguments;
      // The size is checked before any index is used. In "-s X shell getprop ro.serialno" the five
      // arguments put the serial X at a[1].
      if (a.size() == 5 && a[2] == "shell" && a[3] == "getprop" && a[4] == "ro.serialno") {
        auto own = ownSerials_.find(a[1]);
        // A transport that is not in the map answers with nothing, which leaves the bridge only
        // the transport's name to go by. A known one answers with a line ending, so "R58M1\r\n"
        // has to be recognised as the phone listed as R58M1.
        return own == ownSerials_.end() ? SimProcesses::exited("")
                                        : SimProcesses::exited(own->second + "\r\n");
      }
      if (a.size() == 6 && a[2] == "shell" && a[3] == "pm" && a[4] == "path") {
        // A phone has the app unless a test puts it in withoutApp_. Asking for any other package
        // name also gives the empty answer, so a wrong name would show up as a phone without the
        // app.
        bool installed = withoutApp_.count(a[1]) == 0 && a[5] == "com.orvanta.tavelo";
        return SimProcesses::exited(installed ? "package:/data/app/~~x/base.apk\n" : "");
      }
      return SimProcesses::exited("");
    });
  }

  // The callbacks are set before the test calls start, so the first poll already finds them. They
  // read the fixture's members at each call instead of copying them, which lets a test connect or
  // pause between polls.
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
    // Forgetting the calls is what lets each check see only what ran since the last take. A test
    // that wants to ignore the calls of its preparation takes them and drops the result.
    std::vector<std::string> out;
    for (const auto& call : processes_->calls()) {
      std::string line;
      for (const auto& argument : call.arguments) line += (line.empty() ? "" : " ") + argument;
      out.push_back(line);
    }
    processes_->clearCalls();
    return out;
  }

  // The order of these members matters: queue_ is made from scheduler_, and members are
  // initialised in the order they are declared.
  std::shared_ptr<SimScheduler> scheduler_ = SimScheduler::create();
  std::shared_ptr<SimQueue> queue_ = scheduler_->makeQueue("tavelo.adb");
  std::shared_ptr<SimProcesses> processes_ = std::make_shared<SimProcesses>();
  // A header without phones, so a bridge started without setDevices polls and finds nothing.
  ProcessResult devicesResult_ = SimProcesses::exited(kHeader);
  bool connected_ = false;
  bool paused_ = false;
  std::set<std::string> withoutApp_;               // phones on which the app is not installed
  std::map<std::string, std::string> ownSerials_;  // transport -> what getprop ro.serialno says
  std::vector<Serials> published_;
};

TEST_F(AdbBridgeTest, FindsAdbAtConstructionAndStartsNothing) {
  auto bridge = makeBridge();
  EXPECT_EQ(bridge->adbPath(), kAdb);
  EXPECT_EQ(bridge->port, 27183);
  EXPECT_EQ(bridge->androidActivity, "com.orvanta.tavelo/.MainActivity");
  // Long enough for five polls, had creation alone started the timer.
  scheduler_->runFor(10);
  EXPECT_TRUE(processes_->calls().empty());
}

TEST_F(AdbBridgeTest, PollsAtOnceThenEveryTwoSecondsWithTheTimeLimit) {
  auto bridge = makeBridge();
  bridge->start();
  bridge->start();  // a second start adds no second timer
  scheduler_->runDue();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"devices"});
  // The first poll ran at 0 s without moving the clock, so 1.999 s stops just short of the second
  // and the next 0.001 s reaches it. This pins the interval to 2 s from both sides.
  scheduler_->runFor(1.999);
  EXPECT_TRUE(takeCalls().empty());
  scheduler_->runFor(0.001);
  EXPECT_EQ(takeCalls(), std::vector<std::string>{"devices"});
  scheduler_->runFor(6);
  // From 2 s to 8 s: the polls at 4, 6 and 8 s. A second timer from the repeated start would
  // double the count.
  EXPECT_EQ(takeCalls().size(), 3u);
  processes_->setScript([](const SimProcesses::Call& call) {
    // This check sits inside the script and is evaluated only when adb is called, which is why the
    // clock is moved on by one more interval below.
    EXPECT_EQ(call.timeLimitSeconds, 10.0);
    return SimProcesses::exited("");
  });
  scheduler_->runFor(2);
}

TEST_F(AdbBridgeTest, PollSequence) {
  // The steps are one continuous story on one bridge: each starts from the phones seen and opened
  // in the steps before it. Inserting, removing or moving a step can therefore change what the
  // later ones must expect.
  struct Step {
    const char* name;
    std::string devices;  // lines after the header
    bool connected;
    bool paused;
    std::vector<std::string> calls;  // after "devices"
    // No value means the callback must stay silent; an empty list means it must be called once
    // with no phones, as when the last one is unplugged.
    std::optional<Serials> published;
    std::vector<std::string> logged;
    bool serverDown = false;  // our server is not listening (the port is taken)
  };
  // Three states hold back the calls, but they treat a new phone differently. One that comes while
  // a client is connected (DEF456) or while the server is not listening (LATE) waits and is opened
  // at the first free poll. One that comes during a pause (NEW) counts as dealt with: afterwards
  // it gets its reverse but no launch.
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
      {"free again: both reversed in order, the one seen while connected is opened now",
       "ABC123\tdevice\nDEF456\tdevice\n",
       false,
       false,
       {reverse("ABC123"), reverse("DEF456"), askApp("DEF456"), launch("DEF456")},
       std::nullopt,
       {"Tavelo: HP DEF456 terdeteksi, membuka aplikasi"}},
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
    // The extra newline gives the blank line that ends a listing, which must not be taken for a
    // phone.
    setDevices(kHeader + step.devices + "\n");
    serverDown = step.serverDown;
    connected_ = step.connected;
    paused_ = step.paused;
    testing::LogCapture log;
    published_.clear();
    // The first poll is due as soon as the bridge starts, so step 0 needs no time to pass; each
    // later step moves on by exactly one interval and so covers one poll.
    scheduler_->runFor(i == 0 ? 0 : 2);
    auto calls = takeCalls();
    // Stops the test here if no poll ran, since front() and begin() + 1 below need at least one
    // call.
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

// Whatever goes wrong with the listing, the result is the same as for an empty one: the known
// phone is gone, and it is opened again when it comes back. Only the hung call leaves a line in
// the log.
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
    // The first poll finds a phone, so that the failed one after it has something to lose; without
    // it the list would stay empty and nothing would be published.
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
    // The cases share one queue and one record of calls. Releasing the bridge and letting an
    // interval pass keeps its polls out of the next case.
    bridge.reset();
    scheduler_->runFor(2);
    published_.clear();
  }
}

// The app is asked about once, when the phone is new. The answer is kept while the phone stays
// listed, so later polls renew both rules without asking, and it is dropped on unplugging, so an
// app installed meanwhile is noticed.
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
    // Step 5 is the one where WEB1 comes back with the app installed. The index is tied to the
    // table above: a step added before it has to move this number too.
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

// One poll of a story: what adb lists, what the owner answers, and what the
// poll must run (after "devices"), publish and log.
struct Poll {
  const char* name;
  std::string devices;  // lines after the header
  // From here on the members have defaults, so a row may end as soon as the rest is ordinary: web
  // port listening, nothing run, published or logged.
  bool connected = false;
  bool pageAvailable = true;
  std::vector<std::string> calls = {};
  std::optional<Serials> published = std::nullopt;
  std::vector<std::string> logged = {};
};

class AdbBridgeStoryTest : public AdbBridgeTest {
 protected:
  // Plays the polls in order on a single bridge, one interval apart, so what the bridge remembers
  // carries over from row to row. Each row's answers are set before the clock moves, and the log
  // capture lives for one row, so a message is charged to the poll that wrote it.
  void play(const std::vector<Poll>& polls) {
    auto bridge = makeBridge();
    bool pageAvailable = true;
    bridge->isPageAvailable = [&] {
      EXPECT_TRUE(queue_->isCurrent());
      return pageAvailable;
    };
    bridge->start();
    for (size_t i = 0; i < polls.size(); ++i) {
      const auto& poll = polls[i];
      SCOPED_TRACE(poll.name);
      setDevices(kHeader + poll.devices + "\n");
      connected_ = poll.connected;
      pageAvailable = poll.pageAvailable;
      testing::LogCapture log;
      published_.clear();
      scheduler_->runFor(i == 0 ? 0 : 2);
      auto calls = takeCalls();
      ASSERT_FALSE(calls.empty());
      EXPECT_EQ(calls.front(), "devices");
      EXPECT_EQ(std::vector<std::string>(calls.begin() + 1, calls.end()), poll.calls);
      if (poll.published) {
        EXPECT_EQ(published_, std::vector<Serials>{*poll.published});
      } else {
        EXPECT_TRUE(published_.empty());
      }
      EXPECT_EQ(log.messages(), poll.logged);
    }
  }
};

// A phone that arrives while another is connected is listed at once but opened only when the
// connection ends. Waiting is tied to being plugged in: CCC leaves before its turn and is neither
// reversed nor opened later.
TEST_F(AdbBridgeStoryTest, PhonesTakeTurns) {
  play({
      {"the first phone is opened",
       "AAA\tdevice\n",
       false,
       true,
       {reverse("AAA"), askApp("AAA"), launch("AAA")},
       Serials{"AAA"},
       {"Tavelo: HP AAA terdeteksi, membuka aplikasi"}},
      {"it connects; a second phone comes",
       "AAA\tdevice\nBBB\tdevice\n",
       true,
       true,
       {},
       Serials{"AAA", "BBB"}},
      {"the first streams on", "AAA\tdevice\nBBB\tdevice\n", true},
      {"the first leaves: the second is opened at once",
       "AAA\tdevice\nBBB\tdevice\n",
       false,
       true,
       {reverse("AAA"), reverse("BBB"), askApp("BBB"), launch("BBB")},
       std::nullopt,
       {"Tavelo: HP BBB terdeteksi, membuka aplikasi"}},
      {"and only once",
       "AAA\tdevice\nBBB\tdevice\n",
       false,
       true,
       {reverse("AAA"), reverse("BBB")}},
      {"a third comes and goes while the second is connected",
       "AAA\tdevice\nBBB\tdevice\nCCC\tdevice\n",
       true,
       true,
       {},
       Serials{"AAA", "BBB", "CCC"}},
      {"gone before its turn", "AAA\tdevice\nBBB\tdevice\n", true, true, {}, Serials{"AAA", "BBB"}},
      {"free: nobody waits any more",
       "AAA\tdevice\nBBB\tdevice\n",
       false,
       true,
       {reverse("AAA"), reverse("BBB")}},
  });
}

// What counts is the phone, not the transport. Only network transports are asked for their own
// serial, each once while it stays listed; the cable's name is the serial already. Among
// transports of one phone the cable is used, or else the first one listed, and a change of
// transport moves the rule without opening the app again.
TEST_F(AdbBridgeStoryTest, OnePhoneOnCableAndNetworkCountsOnceAndPrefersTheCable) {
  // The service name carries the serial between "adb-" and the next dash, here R58M1. An address
  // such as the one below carries none, so for it the phone's own answer is the only link to the
  // cable.
  const std::string tls = "adb-R58M1-Xy1z2w._adb-tls-connect._tcp";
  const std::string ip = "192.168.1.7:5555";
  const std::string silent = "adb-R58M1-Qq9._adb-tls-connect._tcp";  // getprop answers nothing
  ownSerials_ = {{tls, "R58M1"}, {ip, "R58M1"}, {"10.0.0.9:5555", "OTHER9"}};
  play({
      {"on the cable and over wireless debugging: asked once, opened once on the cable",
       "R58M1\tdevice\n" + tls + "\tdevice\n",
       false,
       true,
       {askSerial(tls), reverse("R58M1"), askApp("R58M1"), launch("R58M1")},
       Serials{"R58M1"},
       {"Tavelo: HP R58M1 terdeteksi, membuka aplikasi"}},
      {"a third transport of the same phone, listed first: still the cable",
       ip + "\tdevice\nR58M1\tdevice\n" + tls + "\tdevice\n",
       false,
       true,
       {askSerial(ip), reverse("R58M1")}},
      {"unplugged: the same phone over the network, not opened again",
       ip + "\tdevice\n" + tls + "\tdevice\n",
       false,
       true,
       {reverse(ip)},
       Serials{ip}},
      {"another phone over the network is a phone of its own",
       ip + "\tdevice\n10.0.0.9:5555\tdevice\n",
       false,
       true,
       {askSerial("10.0.0.9:5555"), reverse(ip), reverse("10.0.0.9:5555"), askApp("10.0.0.9:5555"),
        launch("10.0.0.9:5555")},
       Serials{ip, "10.0.0.9:5555"},
       {"Tavelo: HP 10.0.0.9:5555 terdeteksi, membuka aplikasi"}},
      {"all gone", "", false, true, {}, Serials{}},
      {"first over the network, getprop silent: the service name names the phone",
       silent + "\tdevice\n",
       false,
       true,
       {askSerial(silent), reverse(silent), askApp(silent), launch(silent)},
       Serials{silent},
       {"Tavelo: HP " + silent + " terdeteksi, membuka aplikasi"}},
      {"then the cable: it takes over the rules, no second opening",
       silent + "\tdevice\nR58M1\tdevice\n",
       false,
       true,
       {reverse("R58M1")},
       Serials{"R58M1"}},
  });
}

// Finding no app and opening the page are separate steps. If the web port is not up yet, the phone
// is remembered as waiting for it, so the page opens later without a second question to the phone.
// Once opened, the page is not opened again; only the web rule comes and goes with the port.
TEST_F(AdbBridgeStoryTest, ThePageIsOpenedOnlyWhileTheWebPortListens) {
  withoutApp_ = {"WEB1"};
  play({
      {"no web port: asked once, neither reversed nor opened, said once",
       "WEB1\tdevice\n",
       false,
       false,
       {reverse("WEB1"), askApp("WEB1")},
       Serials{"WEB1"},
       {"Tavelo: HP WEB1 tanpa aplikasi, menunggu port browser 27184 sebelum membuka "
        "http://localhost:27184/"}},
      {"still none: nothing asked again", "WEB1\tdevice\n", false, false, {reverse("WEB1")}},
      {"it listens: the page is opened",
       "WEB1\tdevice\n",
       false,
       true,
       {reverse("WEB1"), reverseWeb("WEB1"), openPage("WEB1")},
       std::nullopt,
       {"Tavelo: HP WEB1 tanpa aplikasi, membuka http://localhost:27184/ di browser"}},
      {"gone again: the web port is no longer reversed",
       "WEB1\tdevice\n",
       false,
       false,
       {reverse("WEB1")}},
      {"back: reversed as before, not opened again",
       "WEB1\tdevice\n",
       false,
       true,
       {reverse("WEB1"), reverseWeb("WEB1")}},
  });
}

TEST_F(AdbBridgeTest, APhoneLeavingGivesTheWaitingOneItsTurnWithoutWaitingForThePoll) {
  auto bridge = makeBridge();
  // Connected before the first poll, so both phones are seen but neither is opened, and both are
  // waiting when the connection ends.
  connected_ = true;
  setDevices(std::string(kHeader) + "AAA\tdevice\nBBB\tdevice\n");
  bridge->start();
  scheduler_->runFor(1);
  takeCalls();
  connected_ = false;
  bridge->pollNow();
  // Still at 1 s, halfway between two regular polls. All rules are made first, then the phones are
  // asked and opened one after the other in listing order.
  scheduler_->runDue();
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{"devices", reverse("AAA"), reverse("BBB"), askApp("AAA"),
                                      launch("AAA"), askApp("BBB"), launch("BBB")}));
  // Reaches 2 s, where the regular poll is due. Had the extra poll restarted the timer, the next
  // one would come only at 3 s and nothing would have run yet.
  scheduler_->runFor(1);
  EXPECT_EQ(takeCalls(), (std::vector<std::string>{"devices", reverse("AAA"), reverse("BBB")}))
      << "the regular poll keeps its time";
}

TEST_F(AdbBridgeTest, QuitRemovesEveryRuleMadeAndMakesNoMore) {
  withoutApp_ = {"WEB1"};
  auto bridge = makeBridge();
  bridge->start();
  setDevices(std::string(kHeader) + "APP1\tdevice\nWEB1\tdevice\n");
  scheduler_->runFor(2);
  // APP1 leaves after its rule was made, so the bridge has to remember rules beyond the current
  // listing. WEB1 stays and has two, one for each port.
  setDevices(std::string(kHeader) + "WEB1\tdevice\n");
  scheduler_->runFor(2);
  takeCalls();

  std::vector<double> limits;
  // Replaced only now, after the rules exist and the earlier calls are dropped, so the recorded
  // limits belong to the removals alone.
  processes_->setScript([&](const SimProcesses::Call& call) {
    limits.push_back(call.timeLimitSeconds);
    return SimProcesses::exited("");
  });
  // The scheduler is not run between this call and the check, so the removals must be finished
  // when it returns. Each gets 2 s, not the 10 s of a poll's calls, which keeps quitting short.
  bridge->removeReverses();
  // The phone gone since is asked too: its rules may outlive it in adb's server.
  EXPECT_EQ(takeCalls(),
            (std::vector<std::string>{unreverse("APP1", 27183), unreverse("WEB1", 27183),
                                      unreverse("WEB1", 27184)}));
  EXPECT_EQ(limits, (std::vector<double>{2.0, 2.0, 2.0}));
  scheduler_->runFor(10);
  EXPECT_TRUE(takeCalls().empty()) << "no poll after quit";
}

// With one removal hanging, the others are given up: P2 has a rule as well but is not asked.
// Quitting so waits for one time limit of 2 s at most, not for one per rule, and the log says that
// the other rules stay.
TEST_F(AdbBridgeTest, AHungRemovalAtQuitStopsTheRest) {
  auto bridge = makeBridge();
  bridge->start();
  setDevices(std::string(kHeader) + "P1\tdevice\nP2\tdevice\n");
  scheduler_->runDue();
  takeCalls();
  processes_->setScript([](const SimProcesses::Call&) { return SimProcesses::timedOut(); });
  testing::LogCapture log;
  bridge->removeReverses();
  EXPECT_EQ(takeCalls(), std::vector<std::string>{unreverse("P1", 27183)});
  EXPECT_EQ(log.messages(),
            std::vector<std::string>{"Tavelo: adb -s P1 reverse --remove tcp:27183 tidak selesai "
                                     "dalam 2 detik, aturan port lain tidak dihapus"});
}

TEST_F(AdbBridgeTest, EveryHungCallIsLoggedOnceWithItsArgumentsAndLimit) {
  // Only the listing answers; every call to the phone hangs. The listing has no header, and P1 is
  // found in it all the same.
  processes_->setScript([](const SimProcesses::Call& call) {
    if (call.arguments[0] == "devices") return SimProcesses::exited("P1\tdevice\n");
    return SimProcesses::timedOut();
  });
  AdbBridge::Options options;
  options.timeLimitSeconds = 0.5;
  // A port other than the default shows that the rule and its log line follow the options.
  options.port = 5555;
  auto bridge = makeBridge(options);
  testing::LogCapture log;
  bridge->start();
  scheduler_->runDue();
  // A hung call does not end the poll. The question about the app got no answer, and the bridge
  // then goes for the app, not the page. The opening is logged before the launch is tried, so its
  // line stands ahead of the launch's own timeout.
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
  // Has to come before makeBridge, which already looks for adb. The fixture made it executable,
  // and this takes that back.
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
  // The polls at 0, 2 and 4 s look for adb in vain and run nothing. It appears at 5 s, and the
  // poll at 6 s falls within the next 2 s.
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

// A call that blocks the queue holds up the timer too. The missed polls are dropped and the next
// one falls on a multiple of 2 s from the start, not 2 s after the hang ended.
TEST_F(AdbBridgeTest, AHungListingIsFollowedByOnePollOnTheGridNotABurstOfMissedOnes) {
  const double started = scheduler_->now();
  std::vector<double> polls;
  bool hang = true;
  // Records the time of each listing, measured from the start of the test, and lets only the first
  // one hang.
  processes_->setScript([&](const SimProcesses::Call& call) {
    if (call.arguments[0] != "devices") return SimProcesses::exited("");
    polls.push_back(scheduler_->now() - started);
    if (!hang) return SimProcesses::exited(kHeader);
    hang = false;
    // Moves the clock while the call is still running, which is what makes polls fall due behind
    // it. Returning timedOut alone takes no simulated time, so no poll would be missed.
    scheduler_->spend(call.timeLimitSeconds);  // runs until it is killed
    return SimProcesses::timedOut();
  });
  AdbBridge::Options options;
  // Ends the hang at 9.5 s, between two polls, so that the one at 10 s is clearly the next on the
  // grid. Running to 14.5 s then takes in 12 and 14 s as well.
  options.timeLimitSeconds = 9.5;
  auto bridge = makeBridge(options);
  bridge->start();
  scheduler_->runFor(14.5);
  // The polls due at 2, 4, 6 and 8 s passed while adb hung: skipped.
  EXPECT_EQ(polls, (std::vector<double>{0, 10, 12, 14}));
}

// The timer must not keep the bridge alive: once the owner lets go of it, the polls due in the
// next 10 s do not run. The first poll's calls are dropped beforehand, so anything recorded at the
// end would come from after the release.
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
