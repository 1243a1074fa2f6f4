// The bridge on its real queue against a real child process: a shell script
// standing in for adb, found through ANDROID_HOME, records every call's
// arguments and prints a scripted `adb devices` listing. The poll interval is
// shortened so that the whole story takes a few seconds of real time; every
// change of the story is made on the bridge's queue, between polls.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "ScriptDir.h"
#include "base/AsioQueue.h"
#include "bridge/AdbBridge.h"
#include "platform/linux/PosixProcesses.h"
#include "support/LogCapture.h"
#include "support/Patience.h"

namespace tavelo {
namespace {

using Serials = std::vector<std::string>;

constexpr const char* kFakeAdb = R"(dir=$(dirname "$0")
line=""
for a in "$@"; do line="$line[$a]"; done
printf '%s\n' "$line" >> "$dir/calls.txt"
if [ "$1" = devices ]; then
  if [ -f "$dir/hang" ]; then rm -f "$dir/hang"; sleep 30; fi
  cat "$dir/devices.txt"
fi
if [ "$3" = shell ] && [ "$4" = pm ]; then echo "package:/data/app/base.apk"; fi
if [ "$3" = reverse ] && [ "$4" != --remove ] && [ -f "$dir/slow-reverse" ]; then
  sleep 0.2
  printf '%s\n' "$line[ended]" >> "$dir/calls.txt"
fi
)";

const std::string kReverseABC = "[-s][ABC123][reverse][tcp:27183][tcp:27183]";
const std::string kReverseDEF = "[-s][DEF456][reverse][tcp:27183][tcp:27183]";
const std::string kAskABC = "[-s][ABC123][shell][pm][path][com.orvanta.tavelo]";
const std::string kLaunchABC =
    "[-s][ABC123][shell][am][start][-n][com.orvanta.tavelo/.MainActivity]";
const std::string kLaunchDEF =
    "[-s][DEF456][shell][am][start][-n][com.orvanta.tavelo/.MainActivity]";

class AdbBridgeProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sdk_.script("platform-tools/adb", kFakeAdb);
    sdk_.write("platform-tools/devices.txt", "List of devices attached\n\n");
    const char* saved = std::getenv("ANDROID_HOME");
    if (saved) savedHome_ = saved;
    ::setenv("ANDROID_HOME", sdk_.path().c_str(), 1);

    AdbBridge::Options options;
    options.pollIntervalSeconds = 0.2;
    options.timeLimitSeconds = 0.5;
    bridge_ =
        AdbBridge::create(queue_, std::make_shared<platform::linux::PosixProcesses>(), options);
    bridge_->isClientConnected = [this] {
      {
        std::lock_guard lock(mutex_);
        ++polls_;
      }
      changed_.notify_all();
      return connected_.load();
    };
    bridge_->isPaused = [this] { return paused_.load(); };
    bridge_->onDevicesChanged = [this](const Serials& serials) {
      std::lock_guard lock(mutex_);
      published_.push_back(serials);
    };
  }
  void TearDown() override {
    bridge_.reset();
    queue_->sync([] {});
    if (savedHome_) {
      ::setenv("ANDROID_HOME", savedHome_->c_str(), 1);
    } else {
      ::unsetenv("ANDROID_HOME");
    }
  }

  // Runs `change` on the bridge's queue between two polls, then waits until
  // two more polls have got past the device listing, so that at least one
  // whole poll saw the change. Returns the calls made since the change.
  std::vector<std::string> afterChange(const std::function<void()>& change) {
    size_t mark = 0;
    int target = 0;
    queue_->sync([&] {
      change();
      mark = sdk_.lines("platform-tools/calls.txt").size();
      std::lock_guard lock(mutex_);
      target = polls_ + 2;
    });
    {
      std::unique_lock lock(mutex_);
      EXPECT_TRUE(changed_.wait_for(lock, std::chrono::seconds(20), [&] {
        return polls_ >= target;
      })) << "the bridge stopped polling";
    }
    std::vector<std::string> lines;
    queue_->sync([&] { lines = sdk_.lines("platform-tools/calls.txt"); });
    return std::vector<std::string>(lines.begin() + static_cast<long>(mark), lines.end());
  }

  std::vector<Serials> takePublished() {
    std::lock_guard lock(mutex_);
    return std::exchange(published_, {});
  }

  static long count(const std::vector<std::string>& lines, const std::string& line) {
    return std::count(lines.begin(), lines.end(), line);
  }

  testing::ScriptDir sdk_;
  std::optional<std::string> savedHome_;
  std::shared_ptr<AsioQueue> queue_ = AsioQueue::create("tavelo.adb");
  std::shared_ptr<AdbBridge> bridge_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> paused_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  int polls_ = 0;
  std::vector<Serials> published_;
};

TEST_F(AdbBridgeProcessTest, ReversesLaunchesOnceHoldsBackAndSurvivesAHungAdb) {
  ASSERT_EQ(bridge_->adbPath(), sdk_.file("platform-tools/adb"));
  testing::LogCapture log;

  // A phone appears: every poll reverses, the launch runs once.
  auto calls = afterChange([&] {
    sdk_.write("platform-tools/devices.txt",
               "List of devices attached\nABC123\tdevice\nXYZ\tunauthorized\n\n");
    bridge_->start();
  });
  long polls = count(calls, "[devices]");
  ASSERT_GE(polls, 2);
  EXPECT_EQ(calls[0], "[devices]");
  EXPECT_EQ(calls[1], kReverseABC);
  EXPECT_EQ(calls[2], kAskABC);
  EXPECT_EQ(calls[3], kLaunchABC);
  EXPECT_GE(count(calls, kReverseABC), polls - 1);  // the last poll may still be running
  EXPECT_EQ(count(calls, kLaunchABC), 1);
  EXPECT_EQ(takePublished(), std::vector<Serials>{{"ABC123"}});
  EXPECT_EQ(log.count("Tavelo: HP ABC123 terdeteksi, membuka aplikasi"), 1);

  // While a client is connected nothing runs but the list is still published.
  calls = afterChange([&] {
    connected_ = true;
    sdk_.write("platform-tools/devices.txt",
               "List of devices attached\nABC123\tdevice\nDEF456\tdevice\n\n");
  });
  EXPECT_EQ(count(calls, "[devices]"), static_cast<long>(calls.size()));
  EXPECT_EQ(takePublished(), (std::vector<Serials>{{"ABC123", "DEF456"}}));

  // Likewise while paused.
  calls = afterChange([&] {
    connected_ = false;
    paused_ = true;
  });
  EXPECT_EQ(count(calls, "[devices]"), static_cast<long>(calls.size()));

  // Free again: both reversed, and the phone that came while the first was
  // connected has its turn; the first is not opened again.
  calls = afterChange([&] { paused_ = false; });
  EXPECT_GE(count(calls, kReverseABC), 1);
  EXPECT_GE(count(calls, kReverseDEF), 1);
  EXPECT_EQ(count(calls, kLaunchABC), 0);
  EXPECT_EQ(count(calls, kLaunchDEF), 1);
  EXPECT_EQ(log.count("Tavelo: HP DEF456 terdeteksi, membuka aplikasi"), 1);

  // The first phone over wireless debugging as well: the same phone (by the
  // name of its service, as this adb's getprop says nothing), not opened.
  calls = afterChange([&] {
    sdk_.write("platform-tools/devices.txt",
               "List of devices attached\nABC123\tdevice\nDEF456\tdevice\n"
               "adb-ABC123-Xy1z._adb-tls-connect._tcp\tdevice\n\n");
  });
  EXPECT_EQ(
      count(calls, "[-s][adb-ABC123-Xy1z._adb-tls-connect._tcp][shell][getprop][ro.serialno]"), 1);
  for (const auto& call : calls)
    EXPECT_EQ(call.find("[adb-ABC123-Xy1z._adb-tls-connect._tcp][shell][am]"), std::string::npos);
  EXPECT_EQ(takePublished(), std::vector<Serials>{});

  // The listing hangs once: it is killed at the time limit, logged once, the
  // next poll runs and finds the phones again.
  calls = afterChange([&] { sdk_.write("platform-tools/hang", ""); });
  EXPECT_EQ(log.count("Tavelo: adb devices tidak selesai dalam 0.5 detik, dihentikan"), 1);
  ASSERT_GE(count(calls, "[devices]"), 2);
  auto published = takePublished();
  ASSERT_GE(published.size(), 2u);
  EXPECT_EQ(published[0], Serials{});
  EXPECT_EQ(published[1], (Serials{"ABC123", "DEF456"}));
  EXPECT_EQ(count(calls, kLaunchABC), 1) << "gone from one listing counts as newly seen";
}

TEST_F(AdbBridgeProcessTest, QuitWaitsForTheRuleBeingMadeThenRemovesEveryRuleAndMakesNoMore) {
  sdk_.write("platform-tools/devices.txt",
             "List of devices attached\nABC123\tdevice\nDEF456\tdevice\n\n");
  // Each reverse takes a while, so that quitting comes while one runs.
  sdk_.write("platform-tools/slow-reverse", "");
  queue_->sync([&] { bridge_->start(); });
  auto lines = [&] { return sdk_.lines("platform-tools/calls.txt"); };
  auto running = [&] {
    auto all = lines();
    long started = 0, ended = 0;
    for (const auto& line : all) {
      if (line.find("[reverse][tcp:") == std::string::npos) continue;
      ++(line.ends_with("[ended]") ? ended : started);
    }
    return started > ended;
  };
  // Both phones reversed once, and the next poll's rule under way.
  auto ready = [&] {
    return count(lines(), "[-s][DEF456][reverse][tcp:27183][tcp:27183][ended]") > 0 && running();
  };
  ASSERT_TRUE(
      tavelo::testing::eventually(ready, std::chrono::seconds(20), std::chrono::milliseconds(2)))
      << "no second poll's reverse ever ran";

  bridge_->removeReverses();
  auto calls = lines();
  const std::string removeABC = "[-s][ABC123][reverse][--remove][tcp:27183]";
  const std::string removeDEF = "[-s][DEF456][reverse][--remove][tcp:27183]";
  EXPECT_EQ(count(calls, removeABC), 1);
  EXPECT_EQ(count(calls, removeDEF), 1);
  auto first = std::find_if(calls.begin(), calls.end(), [](const std::string& line) {
    return line.find("[--remove]") != std::string::npos;
  });
  long started = 0, ended = 0;
  for (auto it = calls.begin(); it != first; ++it) {
    if (it->find("[reverse][tcp:") == std::string::npos) continue;
    ++(it->ends_with("[ended]") ? ended : started);
  }
  EXPECT_EQ(started, ended) << "a rule was still being made when the rules were removed";

  // Polls that come after make no rule: one asked for now has run once the
  // bridge's queue has come round.
  bridge_->pollNow();
  bridge_->queue->sync([] {});
  calls = lines();
  first = std::find_if(calls.begin(), calls.end(), [](const std::string& line) {
    return line.find("[--remove]") != std::string::npos;
  });
  for (auto it = first; it != calls.end(); ++it)
    EXPECT_TRUE(it->find("[--remove]") != std::string::npos || *it == "[devices]") << *it;
}

}  // namespace
}  // namespace tavelo
