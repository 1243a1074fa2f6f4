// The whole system in simulated time: one table of scenarios, each of which
// launches the controller on the simulated platform, plays a phone and the
// user, and checks what the phone, the desktop and the log see.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "World.h"
#include "bridge/AdbBridge.h"
#include "monitor/VirtualScreen.h"

namespace tavelo::testing {
namespace {

using platform::CaptureError;

// One row of the table. Both functions get the same World: the first runs ahead of the launch and
// is null where nothing needs preparing, the second runs after it. The name becomes the test's
// name with all but letters and digits turned into underscores, so two names must differ in more
// than punctuation.
struct Scenario {
  std::string name;
  // Settings and scripts that must be in place before launch.
  std::function<void(World&)> before;
  // Drives the launched system and checks it.
  std::function<void(World&)> play;
};

// Builds the log line for a stream size. Rows count it for their own numbers: a count of 1 shows
// both that the size was taken and that a later hello leading to the same size did not log it
// again.
std::string sizeLine(int64_t w, int64_t h) {
  return "Tavelo: ukuran video " + std::to_string(w) + "x" + std::to_string(h);
}

// Some rows expect these lines and others expect their absence. A count of 0 would also hold for a
// misspelt text, so each is written once, where a row that expects a 1 guards the spelling for the
// rest.
const char* kFallbackLine = "Tavelo: ukuran layar HP tidak diterima, pakai rasio bawaan";
const char* kShapeLine = "Tavelo: bentuk layar berubah, monitor dibuat ulang";

// The first frame after capture starts is encoded as a keyframe and
// acknowledged, so that the pump starts from a settled state.
uint64_t settle(World& w) {
  // The acknowledgement carries the frame's own stamp, which leaves nothing in flight. Rows that
  // count encoded frames after this start with the pump's full allowance of two.
  uint64_t stamp = w.frame();
  w.ack(stamp);
  w.offGrid();
  return stamp;
}

// One row per hello size: the stream size of the worked examples, announced to
// the phone in the configuration packet ahead of the first keyframe.
struct HelloSize {
  // The phone's numbers are unsigned and 32 bits wide, so that a row can send the largest value
  // there is, 4294967295. The expected stream size has the type that the controller's getters are
  // compared in.
  uint32_t w, h;
  int64_t streamW, streamH;
};
// The phone's shape, longer side as the width, is fitted into 2340x1080 and never enlarged.
// 2400x1080 is scaled by 0.975 to 2340x1053, expected as the even 1054. 2560x1600 is limited by
// its height: 0.675 gives 1728x1080. 1600x720 already fits. A shape beyond 4:1 gets the default,
// as 5000x1000 with 5:1 does, while 4000x1000 is exactly 4:1 and gives 2340x585, expected as 586.
const HelloSize kHelloSizes[] = {
    {2400, 1080, 2340, 1054},
    {1080, 2400, 2340, 1054},
    {1600, 720, 1600, 720},
    {1920, 1080, 1920, 1080},
    {2560, 1600, 1728, 1080},
    {1000, 1000, 1000, 1000},
    {0, 0, 2340, 1080},
    // Sizes no phone has: the default shape, as when no hello came.
    {65535, 1, 2340, 1080},
    {1, 65535, 2340, 1080},
    {4294967295u, 1, 2340, 1080},
    {5000, 1000, 2340, 1080},
    {40, 8, 2340, 1080},
    // The sanest extremes still give their own shape.
    {4000, 1000, 2340, 586},
    {64, 16, 64, 16},
};

// Follows one size through all the places that must agree on it: the controller, the newest
// encoder session, the running capture stream and the configuration packet the phone receives.
Scenario helloSizeRow(const HelloSize& s) {
  // The size is captured by value, so the stored function does not depend on the reference this
  // function was given.
  return {"hello " + std::to_string(s.w) + "x" + std::to_string(s.h), nullptr, [s](World& w) {
            w.connect();
            w.hello(s.w, s.h);
            EXPECT_EQ(w.log.count("Tavelo: HP v3 layar " + std::to_string(s.w) + "x" +
                                  std::to_string(s.h)),
                      1);
            EXPECT_EQ(w.app->streamW(), s.streamW);
            EXPECT_EQ(w.app->streamH(), s.streamH);
            // The size line is logged once: at start-up for the default size,
            // at the hello for any other.
            EXPECT_EQ(w.log.count(sizeLine(s.streamW, s.streamH)), 1);
            // The newest session is the one to look at, since start-up has already created one for
            // the default size. For a phone that ends on the default size the same session may
            // serve on, and the check still holds.
            auto creation = w.sim.compression->creations().back();
            EXPECT_EQ(creation.width, s.streamW);
            EXPECT_EQ(creation.height, s.streamH);
            // Capture is restarted when the preset is applied, 0.6 s after a hello that brings a
            // new monitor. A whole second gets past that, so the stream looked at is the one that
            // stays.
            w.run(1.0);
            ASSERT_TRUE(w.capturing());
            EXPECT_EQ(w.runningStream()->configuration().width, s.streamW);
            EXPECT_EQ(w.runningStream()->configuration().height, s.streamH);
            w.frame();
            auto configs = w.configs();
            // Exactly one configuration and one frame: the packet must come with the first
            // keyframe and must not be repeated for the same connection.
            ASSERT_EQ(configs.size(), 1u);
            EXPECT_EQ(configs[0].width, static_cast<uint32_t>(s.streamW));
            EXPECT_EQ(configs[0].height, static_cast<uint32_t>(s.streamH));
            auto frames = w.videoFrames();
            ASSERT_EQ(frames.size(), 1u);
            EXPECT_TRUE(frames[0].keyframe);
          }};
}

// Collects all rows, the hello sizes first. Each row is played in a World of its own, so rows can
// be added, moved or removed without touching the others, and the times in a row count from that
// row's own launch.
std::vector<Scenario> scenarios() {
  std::vector<Scenario> rows;
  for (const auto& s : kHelloSizes) rows.push_back(helloSizeRow(s));

  rows.push_back(
      {"start-up with the registered settings", nullptr, [](World& w) {
         EXPECT_EQ(w.log.count(sizeLine(2340, 1080)), 1);
         EXPECT_EQ(w.app->state().presetKey(), "seimbang");
         EXPECT_EQ(w.app->statusLine()->title(), "Colokkan HP lewat USB");
         EXPECT_EQ(w.app->pauseItem()->title(), "Hentikan");
         EXPECT_TRUE(w.app->statusItem().appearsDisabled());
         EXPECT_TRUE(w.sim.network->isListening(AppController::port));
         EXPECT_EQ(w.windowShows, 1);
         EXPECT_EQ(w.sim.permissions->accessibilityPrompts(), 1);
         // Screen capture is already granted in this World, so it is not asked for. The row that
         // takes the grant away before the launch expects one request instead.
         EXPECT_EQ(w.sim.permissions->screenRequests(), 0);
         ASSERT_NE(w.app->adb(), nullptr);
         // The path comes from ANDROID_HOME, which is /sdk in the simulated environment, with
         // platform-tools/adb below it.
         EXPECT_EQ(w.app->adb()->adbPath(), "/sdk/platform-tools/adb");
         std::vector<std::string> titles;
         std::vector<bool> checks;
         for (const auto& item : w.app->presetMenu()->items()) {
           titles.push_back(item->title());
           checks.push_back(item->checked());
         }
         // The presets have fixed heights of 540, 720 and 1080, and the widths follow from the
         // shape. For the default 2340 / 1080 = 2.1667 they are 1170, 1560 and 2340.
         EXPECT_EQ(titles, (std::vector<std::string>{"Teks besar (1170×540)", "Seimbang (1560×720)",
                                                     "Luas, teks kecil (2340×1080)"}));
         EXPECT_EQ(checks, (std::vector<bool>{false, true, false}));
         EXPECT_EQ(w.app->state().presetSizes().at("seimbang"), "1560×720");
         ASSERT_NE(w.app->mainMenu().mainMenu, nullptr);
         // The window's menu bar carries the same presets, checked alike.
         checks.clear();
         for (const auto& item : w.app->mainMenu().presetMenu->items())
           checks.push_back(item->checked());
         EXPECT_EQ(checks, (std::vector<bool>{false, true, false}));
         // The bridge polls at once and every 2 s.
         w.run(4.0);
         size_t polls = 0;
         for (const auto& call : w.sim.processes->calls())
           if (call.arguments == std::vector<std::string>{"devices"}) ++polls;
         // Polls at 0, 2 and 4 s make three; the one at the end of the run is included.
         EXPECT_EQ(polls, 3u);
       }});

  rows.push_back({"stored caps of 1920x1080",
                  [](World& w) {
                    w.sim.defaults->setInteger("streamWidth", 1920);
                    w.sim.defaults->setInteger("streamHeight", 1080);
                  },
                  [](World& w) {
                    // Before any phone comes, the default shape is fitted into the stored caps:
                    // 1920 / 2.1667 is about 886.2, which gives 886.
                    EXPECT_EQ(w.log.count(sizeLine(1920, 886)), 1);
                    EXPECT_EQ(w.app->streamW(), 1920);
                    EXPECT_EQ(w.app->streamH(), 886);
                    // Read once per launch: a change now has no effect.
                    w.sim.defaults->setInteger("streamWidth", 1000);
                    w.streaming(2400, 1080);
                    EXPECT_EQ(w.app->streamW(), 1920);
                    // The phone's 2400x1080 is scaled by 1920 / 2400 = 0.8 to 1920x864. With the
                    // 1000 stored a moment ago in use, the width would have been 1000.
                    EXPECT_EQ(w.app->streamH(), 864);
                  }});

  rows.push_back(
      {"a program holding the port first never gets the phone",
       [](World& w) {
         // The script answers adb by its arguments: one device in the list, an installed package
         // for the question to pm, and empty success for everything else, which includes the
         // reverse and the launch of the app. Without the pm answer the app would not count as
         // installed.
         w.sim.processes->setScript([](const platform::sim::SimProcesses::Call& call) {
           if (call.arguments == std::vector<std::string>{"devices"})
             return platform::sim::SimProcesses::exited(
                 "List of devices attached\nABC\tdevice\n\n");
           // The app is installed.
           if (call.arguments.size() > 3 && call.arguments[3] == "pm")
             return platform::sim::SimProcesses::exited("package:/data/app/base.apk\n");
           return platform::sim::SimProcesses::exited("");
         });
         std::shared_ptr<platform::Listener> squatter;
         // Listening is done on the network queue, as synchronous work, so the port is taken
         // before the launch that follows tries to open it.
         w.sim.netQueue->sync([&] {
           squatter = w.sim.network->listen(AppController::port).listener;
           if (squatter) squatter->start([](auto) {}, [](auto) {});
         });
         // This leaves the preparing function alone. The launch and the checks still run after a
         // failure here, and their own failures then follow from this one.
         ASSERT_TRUE(squatter);
         // The World keeps the listener alive beyond this function. Were it released here, nothing
         // would hold the port while the row plays.
         w.keep = squatter;
       },
       [](World& w) {
         // Counts the calls that act on the phone. Their arguments start with -s and the serial,
         // so the command itself is the third one; the plain device list has a single argument and
         // is passed over by the size test.
         auto reversesAndLaunches = [&w] {
           int n = 0;
           for (const auto& call : w.sim.processes->calls())
             n += call.arguments.size() > 2 &&
                  (call.arguments[2] == "reverse" || call.arguments[2] == "shell");
           return n;
         };
         EXPECT_EQ(w.log.count("Tavelo: server gagal Address already in use"), 1);
         // Nine seconds hold several device polls and several attempts to open the port. The phone
         // is in the list all the while, so the absence of a reverse is due to the port and not to
         // a missing phone.
         w.run(9.0);
         EXPECT_EQ(reversesAndLaunches(), 0) << "no adb reverse while it holds the port";
         EXPECT_EQ(w.app->state().portFaults(),
                   (std::vector<PortFault>{{27183, "Address already in use"}}));
         EXPECT_EQ(w.app->statusLine()->title().rfind("Port 27183 dipakai program lain", 0), 0u)
             << w.app->statusLine()->title();
         EXPECT_EQ(w.log.count("Tavelo: server gagal Address already in use"), 1)
             << "the retries fail silently";
         // The port comes free: within one retry the server listens,
         // and the phone gets its reverse and its app.
         w.sim.netQueue->sync(
             [&] { std::static_pointer_cast<platform::Listener>(w.keep)->cancel(); });
         // The listener has to be cancelled on the network queue first; dropping the reference
         // comes after that.
         w.keep.reset();
         w.run(2.0);
         EXPECT_TRUE(w.sim.network->isListening(AppController::port));
         EXPECT_EQ(w.log.count("Tavelo: server mendengarkan lagi di port 27183"), 1);
         // Listening again is not enough for the phone: the next poll, at most 2 s later, sends
         // the reverse and the launch. At least two calls are expected, as one reverse and one
         // shell command are the minimum.
         w.run(2.0);
         EXPECT_GE(reversesAndLaunches(), 2);
         EXPECT_EQ(w.log.count("Tavelo: HP ABC terdeteksi, membuka aplikasi"), 1);
         // The list of port faults is brought up to date by the status refresh, so it may stay
         // filled for up to a second after the server listens.
         w.run(1.0);
         EXPECT_TRUE(w.app->state().portFaults().empty());
         w.connect();
         EXPECT_TRUE(w.app->state().connected());
       }});

  rows.push_back({"the server cannot listen",
                  [](World& w) { w.sim.network->failNextListen("alamat sudah dipakai"); },
                  [](World& w) {
                    // One attempt alone is made to fail, so the retry 2 s later succeeds by
                    // itself. Nothing has been run since the launch, which shows that the status
                    // line has the reason from the start and does not wait for a refresh.
                    EXPECT_EQ(w.log.count("Tavelo: server gagal alamat sudah dipakai"), 1);
                    EXPECT_EQ(w.windowShows, 1);
                    // The tray's detail and the window say why no phone can come.
                    EXPECT_EQ(w.app->statusLine()->title(),
                              "Port 27183 tidak bisa dibuka (alamat sudah dipakai)");
                    w.run(2.0);
                    // The bridge has gone on working: adb was called although the server had no
                    // port at first.
                    EXPECT_FALSE(w.sim.processes->calls().empty());
                    // Listening again 2 s later: the line goes at the next refresh.
                    w.run(1.0);
                    EXPECT_EQ(w.app->statusLine()->title(), "Colokkan HP lewat USB");
                  }});

  rows.push_back({"no hello: the default shape after 1.5 s", nullptr, [](World& w) {
                    w.connect();
                    EXPECT_TRUE(w.app->state().connected());
                    // The wait for a hello is pinned to a millisecond: nothing at 1.499 s, the
                    // line and the monitor at 1.5 s. The aspect is that of the default size, 2340
                    // / 1080.
                    w.run(1.499);
                    EXPECT_EQ(w.log.count(kFallbackLine), 0);
                    EXPECT_FALSE(w.monitorUp());
                    w.run(0.001);
                    EXPECT_EQ(w.log.count(kFallbackLine), 1);
                    EXPECT_TRUE(w.monitorUp());
                    EXPECT_DOUBLE_EQ(w.app->screen().aspect(), 2.1666666666666665);
                    EXPECT_EQ(w.app->streamW(), 2340);
                    EXPECT_EQ(w.app->streamH(), 1080);
                  }});

  rows.push_back({"no hello and a drop after 1 s: no monitor", nullptr, [](World& w) {
                    w.connect();
                    w.run(1.0);
                    w.disconnect();
                    // The run goes well past the 1.5 s mark. A wait that the disconnection failed
                    // to end would show itself here with the fallback line and a monitor for a
                    // phone that has gone.
                    w.run(5.0);
                    EXPECT_EQ(w.log.count(kFallbackLine), 0);
                    EXPECT_EQ(w.monitorsMade(), 0);
                  }});

  rows.push_back({"a later hello with another shape re-creates the monitor", nullptr, [](World& w) {
                    w.connect();
                    // With no hello by 1.5 s the monitor is made in the default shape, 2.1667. The
                    // hello that comes later says 1600 / 720 = 2.2222, a difference of about 0.056
                    // and so a new shape.
                    w.run(1.5);
                    ASSERT_EQ(w.monitorsMade(), 1);
                    w.run(1.0);
                    EXPECT_TRUE(w.capturing());
                    w.hello(1600, 720);
                    // Rebuilt once the phone of the new shape has stayed.
                    EXPECT_EQ(w.log.count(kShapeLine), 0);
                    w.run(AppController::shapeHoldSeconds);
                    EXPECT_EQ(w.log.count(kShapeLine), 1);
                    EXPECT_EQ(w.monitorsMade(), 2);
                    // Two made and one alive: the old monitor must be removed when the new one
                    // takes its place, or the desktop would keep both.
                    EXPECT_EQ(w.liveMonitors(), 1u);
                    EXPECT_DOUBLE_EQ(w.app->screen().aspect(), 1600.0 / 720.0);
                    EXPECT_EQ(w.log.count(sizeLine(1600, 720)), 1);
                    // The new shape's presets.
                    EXPECT_EQ(w.app->presetMenu()->items()[1]->title(), "Seimbang (1600×720)");
                    EXPECT_EQ(w.app->state().presetSizes().at("luas"), "2400×1080");
                  }});

  rows.push_back({"a hello within the shape tolerance keeps the monitor", nullptr, [](World& w) {
                    w.connect();
                    w.run(1.5);
                    // 2163 / 1000 differs from 2.1667 by about 0.004. A rebuild for so little
                    // would make the desktop rearrange its windows for no visible gain.
                    w.hello(2163, 1000);  // 2.163: less than 0.01 from 2.1667
                    EXPECT_EQ(w.log.count(kShapeLine), 0);
                    EXPECT_EQ(w.monitorsMade(), 1);
                  }});

  rows.push_back({"a second hello with the same shape", nullptr, [](World& w) {
                    w.streaming(2400, 1080);
                    settle(w);
                    size_t before = w.encoded();
                    size_t streams = w.streamsMade();
                    w.hello(2400, 1080);
                    // Neither the size line, the encoder session, the monitor nor the capture
                    // stream may be renewed by a repeated hello. What it does bring is a keyframe,
                    // since the phone may have started its decoder afresh.
                    EXPECT_EQ(w.log.count(sizeLine(2340, 1054)), 1);
                    EXPECT_EQ(w.sim.compression->creations().size(), 2u);  // start-up + first hello
                    EXPECT_EQ(w.monitorsMade(), 1);
                    EXPECT_EQ(w.streamsMade(), streams);
                    // The keyframe request re-sends the newest picture.
                    EXPECT_EQ(w.encoded(), before + 1);
                    EXPECT_TRUE(w.lastWasForcedKey());
                  }});

  rows.push_back({"reconnect after 19 s keeps monitor and capture", nullptr, [](World& w) {
                    w.streaming();
                    ASSERT_TRUE(w.capturing());
                    size_t streams = w.streamsMade();
                    w.disconnect();
                    EXPECT_TRUE(w.app->hasTeardown());
                    // One second short of the 20 s grace period. The connection alone, before any
                    // hello, must call off the teardown.
                    w.run(19.0);
                    EXPECT_EQ(w.liveMonitors(), 1u);
                    w.connect();
                    EXPECT_FALSE(w.app->hasTeardown());
                    w.hello(2400, 1080);
                    // Thirty seconds carry the clock far past the moment at which the old teardown
                    // was due. A timer that had been forgotten rather than cancelled would take
                    // the monitor from under the new phone.
                    w.run(30.0);
                    EXPECT_EQ(w.monitorsMade(), 1);
                    EXPECT_EQ(w.liveMonitors(), 1u);
                    EXPECT_EQ(w.streamsMade(), streams);
                    EXPECT_TRUE(w.capturing());
                  }});

  rows.push_back({"reconnect after 21 s finds the monitor re-created", nullptr, [](World& w) {
                    w.streaming();
                    w.disconnect();
                    // Monitor and capture live to the end of the 20 s: both are still there at
                    // 19.999 s and both are gone a millisecond later.
                    w.run(19.999);
                    EXPECT_TRUE(w.monitorUp());
                    EXPECT_TRUE(w.capturing());
                    w.run(0.001);
                    EXPECT_FALSE(w.monitorUp());
                    EXPECT_EQ(w.liveMonitors(), 0u);
                    EXPECT_FALSE(w.capturing());
                    EXPECT_FALSE(w.app->state().displayActive());
                    // Encoder and size stay for the next phone of this shape.
                    EXPECT_EQ(w.app->streamW(), 2340);
                    w.run(1.0);
                    w.connect();
                    w.hello(2400, 1080);
                    EXPECT_EQ(w.monitorsMade(), 2);
                    EXPECT_EQ(w.liveMonitors(), 1u);
                    // Still a single size line after the return: the stream size outlived the
                    // monitor, so the same hello changes nothing about it and just a new monitor
                    // and a new capture are needed.
                    EXPECT_EQ(w.log.count(sizeLine(2340, 1054)), 1);
                    w.run(1.0);
                    EXPECT_TRUE(w.capturing());
                  }});

  rows.push_back({"pause while streaming, then resume",
                  [](World& w) {
                    // A ready phone stays in adb's list for the whole row. That makes the missing
                    // reverse during the pause, and its return afterwards, depend on the pause
                    // alone.
                    w.sim.processes->setScript([](const platform::sim::SimProcesses::Call& call) {
                      if (call.arguments == std::vector<std::string>{"devices"})
                        return platform::sim::SimProcesses::exited(
                            "List of devices attached\nABC123\tdevice\n\n");
                      return platform::sim::SimProcesses::exited("");
                    });
                  },
                  [](World& w) {
                    w.streaming();
                    w.app->togglePause();
                    // The removal runs on the displays queue. Running for no time lets the queued
                    // work finish without moving the clock.
                    w.run(0);
                    EXPECT_EQ(w.log.count("Tavelo: dihentikan pengguna"), 1);
                    EXPECT_TRUE(w.phone->isCancelled());
                    EXPECT_FALSE(w.app->state().connected());
                    EXPECT_EQ(w.liveMonitors(), 0u);
                    EXPECT_FALSE(w.capturing());
                    // The disconnection while paused schedules no teardown.
                    EXPECT_FALSE(w.app->hasTeardown());
                    EXPECT_EQ(w.app->pauseItem()->title(), "Mulai lagi");
                    EXPECT_EQ(w.app->statusLine()->title().rfind("Dihentikan", 0), 0u);
                    EXPECT_TRUE(w.app->state().paused());
                    // Refused while paused; the bridge reverses no port.
                    w.sim.processes->clearCalls();
                    w.connect();
                    w.run(5.0);
                    EXPECT_TRUE(w.phone->isCancelled());
                    EXPECT_FALSE(w.monitorUp());
                    for (const auto& call : w.sim.processes->calls())
                      EXPECT_EQ(call.arguments, std::vector<std::string>{"devices"});
                    w.app->togglePause();
                    EXPECT_EQ(w.log.count("Tavelo: dimulai lagi"), 1);
                    EXPECT_EQ(w.app->pauseItem()->title(), "Hentikan");
                    // Running again with no phone app connected: the port is reversed.
                    w.run(2.0);
                    bool reversed = false;
                    for (const auto& call : w.sim.processes->calls())
                      reversed |=
                          call.arguments == std::vector<std::string>{"-s", "ABC123", "reverse",
                                                                     "tcp:27183", "tcp:27183"};
                    EXPECT_TRUE(reversed);
                    w.streaming();
                    EXPECT_TRUE(w.monitorUp());
                    EXPECT_TRUE(w.capturing());
                  }});

  rows.push_back({"pause within the grace period", nullptr, [](World& w) {
                    w.streaming();
                    w.disconnect();
                    w.run(5.0);
                    // The teardown has to be pending here, otherwise the row would not test that
                    // the pause cancels it.
                    ASSERT_TRUE(w.app->hasTeardown());
                    w.app->togglePause();
                    w.run(0);
                    EXPECT_FALSE(w.app->hasTeardown());
                    EXPECT_EQ(w.liveMonitors(), 0u);
                    // The original deadline passes during this run. The monitor was removed at
                    // once by the pause, and neither the old timer nor the watchdog may bring up
                    // another.
                    w.run(30.0);
                    EXPECT_EQ(w.monitorsMade(), 1);
                  }});

  rows.push_back({"three quick frames without acknowledgement", nullptr, [](World& w) {
                    w.streaming();
                    settle(w);
                    size_t before = w.encoded();
                    // Captured a microsecond apart, delivered at once.
                    w.frame(false, 2000);
                    w.frame(false, 1000);
                    uint64_t third = w.frame(false);
                    w.run(0);
                    // Two frames may be in flight, so the third is kept and not encoded. A newer
                    // frame would take its place, which keeps the delay from growing when the
                    // phone falls behind.
                    EXPECT_EQ(w.encoded(), before + 2);
                    EXPECT_EQ(w.inFlight(), 2);
                    // An acknowledgement encodes the waiting frame at once.
                    w.ack(third);
                    EXPECT_EQ(w.encoded(), before + 3);
                    // The stamp shows that the frame encoded after the acknowledgement is the
                    // third one, not a repeat of an older picture.
                    EXPECT_EQ(w.videoFrames().back().captureTS, third);
                  }});

  rows.push_back({"two in flight for 0.5 s are written off", nullptr, [](World& w) {
                    w.streaming();
                    settle(w);
                    size_t before = w.encoded();
                    w.frame();
                    w.frame();
                    w.frame();
                    EXPECT_EQ(w.encoded(), before + 2);
                    // The third frame waits while the phone is silent. At 0.49 s both places are
                    // still counted as taken, which leaves a slow phone time to answer.
                    w.run(0.49);
                    EXPECT_EQ(w.encoded(), before + 2);
                    w.run(0.05);  // the first tick at least 0.5 s after the progress
                    EXPECT_EQ(w.encoded(), before + 3);
                    // Both old frames are written off together and the waiting one is sent: 2 - 2
                    // + 1 = 1. Without this a lost acknowledgement would stop the picture for
                    // good.
                    EXPECT_EQ(w.inFlight(), 1);
                    w.run(1.0);  // a clear pump does nothing on its ticks
                    EXPECT_EQ(w.encoded(), before + 3);
                  }});

  rows.push_back({"a dropped-frame report does not encode by itself",
                  [](World& w) {
                    // Two delta frames before any keyframe: the server has sent no
                    // configuration on this connection and drops both.
                    for (int i = 0; i < 2; ++i) {
                      auto sample = std::make_shared<platform::CompressedSample>();
                      // An Annex B start code followed by a NAL header whose low five bits are 1,
                      // an H.264 slice that is not a keyframe.
                      sample->data = {0, 0, 0, 1, 0x41, 0x9a};
                      w.sim.compression->scriptAnswer({0, sample});
                    }
                  },
                  [](World& w) {
                    w.streaming();
                    w.offGrid();
                    w.frame(false);
                    w.frame(false);
                    w.frame(false);
                    w.run(0);
                    // Two frames are encoded and the third waits. The server's reports bring the
                    // count back to 0, but unlike an acknowledgement they leave the waiting frame
                    // to the next tick; encoding on the report itself could loop, with each drop
                    // causing the next encode.
                    EXPECT_EQ(w.encoded(), 2u);
                    EXPECT_TRUE(w.videoFrames().empty());
                    EXPECT_EQ(w.inFlight(), 0);
                    w.run(0.02);
                    EXPECT_EQ(w.encoded(), 2u);
                    w.run(0.01);  // the next tick
                    EXPECT_EQ(w.encoded(), 3u);
                  }});

  rows.push_back({"a keyframe request before any frame", nullptr, [](World& w) {
                    w.streaming();
                    EXPECT_EQ(w.encoded(), 0u);
                    // There is no picture to send again yet, so the request is remembered and not
                    // answered. The first frame then fulfils it as a forced keyframe.
                    w.keyframeRequest();
                    EXPECT_EQ(w.encoded(), 0u);
                    uint64_t stamp = w.frame();
                    ASSERT_EQ(w.encoded(), 1u);
                    EXPECT_TRUE(w.lastWasForcedKey());
                    auto frames = w.videoFrames();
                    ASSERT_EQ(frames.size(), 1u);
                    EXPECT_TRUE(frames[0].keyframe);
                    EXPECT_EQ(frames[0].captureTS, stamp);
                  }});

  rows.push_back({"a keyframe request for an unchanged screen", nullptr, [](World& w) {
                    w.streaming();
                    uint64_t first = settle(w);
                    w.run(1.0);
                    // The request is sent once without a payload and once with five extra bytes,
                    // which must be ignored.
                    for (size_t extra : {0, 5}) {
                      SCOPED_TRACE(extra);
                      size_t before = w.encoded();
                      uint64_t requestedAt = w.hostNow();
                      w.send(wire::kKeyframeRequest, std::vector<uint8_t>(extra, 7));
                      ASSERT_EQ(w.encoded(), before + 1);
                      EXPECT_TRUE(w.lastWasForcedKey());
                      auto last = w.videoFrames().back();
                      EXPECT_TRUE(last.keyframe);
                      // The picture is old but its stamp is the time of the request. With the
                      // first stamp kept, the acknowledgement would report the second that the
                      // screen stood still as delay.
                      EXPECT_EQ(last.captureTS, requestedAt);
                      EXPECT_NE(last.captureTS, first);
                      // The re-sent picture is acknowledged so that the next round starts with
                      // nothing in flight.
                      w.ack(last.captureTS);
                      w.run(0.3);
                    }
                  }});

  rows.push_back({"frames while no phone is connected wait for one", nullptr, [](World& w) {
                    w.streaming();
                    settle(w);
                    size_t before = w.encoded();
                    w.disconnect();
                    w.frame();
                    w.run(1.0);
                    // The frame captured without a phone is held and not encoded; there is nobody
                    // to acknowledge it, and it would take up one of the two places.
                    EXPECT_EQ(w.encoded(), before);
                    w.connect();
                    w.run(0.05);
                    // The new phone gets one picture, not a backlog of what was captured while it
                    // was away.
                    EXPECT_EQ(w.encoded(), before + 1);
                  }});

  rows.push_back(
      {"thirty failed capture starts, then none until a new monitor",
       [](World& w) {
         // Every start fails from here on, so the row can count attempts by counting this one log
         // line.
         w.sim.capture->failStart(CaptureError{"Tavelo", 1, "Monitor virtual belum terlihat"});
       },
       [](World& w) {
         const std::string line = "Tavelo: tangkapan gagal: Monitor virtual belum terlihat";
         w.connect();
         w.hello(2400, 1080);
         // The watchdog's start at the hello fails; its restart waits 2 s.
         EXPECT_EQ(w.log.count(line), 1);
         EXPECT_EQ(w.captureRetries(), 1);
         w.run(0.59);
         EXPECT_EQ(w.log.count(line), 1);
         // The first retry would be due 2 s after the hello, but the preset application at 0.6 s
         // starts capture itself and sets the count back, so it takes over that chain and does not
         // add a second one.
         w.run(0.01);  // the preset application starts capture
         EXPECT_EQ(w.log.count(line), 2);
         w.run(120.0);
         int failures = w.log.count(line);
         // The thirtieth retry comes about 60.6 s after the hello: 0.6 + 30 * 2. The 120 s run
         // covers it and as much time again in which nothing more may happen.
         EXPECT_EQ(w.captureRetries(), 30);
         // The start at the hello, the preset application's, then thirty
         // retries 2 s apart: one owner, one chain of retries.
         EXPECT_EQ(failures, 32);
         w.run(120.0);
         EXPECT_EQ(w.log.count(line), failures);
         EXPECT_NE(w.capturePhase(), CaptureSession::Phase::starting);
         // A hello of the same shape keeps the monitor and tries once
         // (it starts capture itself), with no restart after it.
         w.hello(2400, 1080);
         w.run(30.0);
         // The failures rise by one, to 33, while the retry count stays at 30. A repeated hello is
         // one more chance, not a new allowance.
         EXPECT_EQ(w.log.count(line), ++failures);
         EXPECT_EQ(w.captureRetries(), 30);
         // Another shape: a new monitor, whose preset application
         // resets the count and starts again, then 2 s between tries.
         w.hello(1000, 1000);
         w.run(AppController::shapeHoldSeconds);
         EXPECT_EQ(w.monitorsMade(), 2);
         // Again the preset application comes 0.6 s after the monitor. The counters are checked
         // just before and at that moment, and then once more around the 2 s to the first retry.
         w.run(0.59);
         EXPECT_EQ(w.log.count(line), failures);
         w.run(0.01);
         EXPECT_EQ(w.log.count(line), failures + 1);
         EXPECT_EQ(w.captureRetries(), 1);
         w.run(1.99);
         EXPECT_EQ(w.log.count(line), failures + 1);
         w.run(0.01);
         EXPECT_EQ(w.log.count(line), failures + 2);
       }});

  rows.push_back({"modes that never appear: nine tries, then capture",
                  [](World& w) { w.sim.displays->setModesDelay(1e9); },
                  [](World& w) {
                    const std::string line = "Tavelo: mode seimbang 1560x720 belum tersedia";
                    w.connect();
                    w.hello(2340, 1080);
                    size_t streams = w.streamsMade();
                    // The ninth try falls at 3.8 s after the hello. The first eight leave capture
                    // alone; the ninth gives up on the mode and starts capture all the same, so
                    // the phone gets a picture in whatever mode the desktop has.
                    w.run(3.79);
                    EXPECT_EQ(w.log.count(line), 8);
                    EXPECT_EQ(w.streamsMade(), streams);
                    w.run(0.01);
                    EXPECT_EQ(w.log.count(line), 9);
                    EXPECT_EQ(w.streamsMade(), streams + 1);
                    w.run(10.0);
                    EXPECT_EQ(w.log.count(line), 9);
                  }});

  rows.push_back({"choosing a preset", nullptr, [](World& w) {
                    w.streaming(2340, 1080);
                    EXPECT_EQ(w.log.count("Tavelo: mode seimbang 1560x720 -> 0"), 1);
                    size_t streams = w.streamsMade();
                    // The current preset again changes nothing.
                    w.app->state().onPreset("seimbang");
                    w.run(1.0);
                    // The one switch is that of the start. Picking the preset in use must not
                    // switch the mode or interrupt the capture.
                    EXPECT_EQ(w.sim.displays->modeSwitches().size(), 1u);
                    EXPECT_EQ(w.streamsMade(), streams);
                    auto luas = w.app->presetMenu()->items()[2];
                    w.app->perform(*luas);
                    EXPECT_EQ(w.sim.defaults->stringForKey("preset"), "luas");
                    // The stored setting, the window's state and the check marks change at the
                    // click, before the switch itself has run.
                    EXPECT_EQ(w.app->state().presetKey(), "luas");
                    EXPECT_TRUE(luas->checked());
                    EXPECT_FALSE(w.app->presetMenu()->items()[1]->checked());
                    w.run(0);  // the switch runs on the displays queue
                    EXPECT_EQ(w.log.count("Tavelo: mode luas 2340x1080 -> 0"), 1);
                    // Capture restarts half a second after the switch, which gives the desktop
                    // time to settle in its new mode.
                    w.run(0.49);
                    EXPECT_EQ(w.streamsMade(), streams);
                    w.run(0.01);
                    EXPECT_EQ(w.streamsMade(), streams + 1);
                  }});

  rows.push_back({"latency 40 ms then 20 ms", nullptr, [](World& w) {
                    w.streaming();
                    w.ack(w.hostNow() - 40'000'000);
                    EXPECT_DOUBLE_EQ(w.app->latencyMs(), 40);
                    w.ack(w.hostNow() - 20'000'000);
                    // The first sample is taken as it is, later ones count for a tenth: 0.9 * 40 +
                    // 0.1 * 20 = 38.
                    EXPECT_DOUBLE_EQ(w.app->latencyMs(), 38);
                    // Samples of 2 s or more and stamps from the future are no samples.
                    w.ack(w.hostNow() - 2'000'000'000);
                    w.ack(w.hostNow() + 1'000'000);
                    EXPECT_DOUBLE_EQ(w.app->latencyMs(), 38);
                    // 1999 ms is just below the limit and does count: 0.9 * 38 + 0.1 * 1999 = 34.2
                    // + 199.9 = 234.1, shown rounded as 234.
                    w.ack(w.hostNow() - 1'999'000'000);
                    EXPECT_DOUBLE_EQ(w.app->latencyMs(), 38 * 0.9 + 1999 * 0.1);
                    w.run(1.0);
                    EXPECT_EQ(w.app->statusLine()->title(), "Tersambung · lag ±234 ms");
                    EXPECT_DOUBLE_EQ(w.app->state().latencyMs(), w.app->latencyMs());
                  }});

  rows.push_back({"every message below its minimum changes nothing", nullptr, [](World& w) {
                    w.streaming();
                    // The open frame makes a wrongly accepted acknowledgement visible, as it would
                    // bring the count to 0.
                    w.frame();  // one frame in flight
                    ASSERT_EQ(w.inFlight(), 1);
                    size_t lines = w.log.messages().size();
                    size_t encoded = w.encoded();
                    struct Short {
                      uint8_t type;
                      size_t length;
                    };
                    // The second number is the payload's length. The named types are sent too
                    // short to be read; the four given as plain numbers must have no effect
                    // either, although they are 12 bytes long.
                    const Short shorts[] = {{wire::kHello, 11},
                                            {wire::kFrameAck, 7},
                                            {wire::kPointer, 9},
                                            {wire::kScroll, 7},
                                            {1, 12},
                                            {2, 12},
                                            {13, 12},
                                            {255, 12}};
                    for (const auto& s : shorts) {
                      SCOPED_TRACE(static_cast<int>(s.type));
                      w.send(s.type, std::vector<uint8_t>(s.length, 0x01));
                      w.run(0.2);
                      EXPECT_EQ(w.log.messages().size(), lines);
                      // The eight rounds take 1.6 s together and the frame is still counted. A
                      // single frame in flight leaves a place free, so it is not written off after
                      // 0.5 s as two would be.
                      EXPECT_EQ(w.inFlight(), 1);
                      EXPECT_EQ(w.encoded(), encoded);
                      EXPECT_TRUE(w.sim.events->events().empty());
                      EXPECT_EQ(w.monitorsMade(), 1);
                      EXPECT_DOUBLE_EQ(w.app->latencyMs(), 0);
                    }
                    // At their minimum, pointer and scroll act on the server's queue.
                    w.send(wire::kPointer, pointerPayload(1, 0, 0.5f, 0.5f));
                    EXPECT_EQ(w.sim.events->mouseEvents().size(), 1u);
                    // The pointer message pressed the button. If the disconnection did not release
                    // it, the desktop would be left dragging with nobody to let go.
                    w.disconnect();  // the held button is released at once
                    EXPECT_EQ(w.sim.events->mouseEvents().size(), 2u);
                  }});

  rows.push_back({"the watchdog starts capture once permission is granted",
                  [](World& w) { w.sim.permissions->setScreenCapture(false); },
                  [](World& w) {
                    EXPECT_EQ(w.sim.permissions->screenRequests(), 1);
                    w.streaming();
                    w.run(3.0);
                    // The connection is complete and three seconds have passed, so the missing
                    // grant is the one thing that keeps capture from running.
                    EXPECT_FALSE(w.capturing());
                    EXPECT_EQ(w.app->statusLine()->title(),
                              "Tersambung · butuh izin Perekaman Layar");
                    w.sim.permissions->setScreenCapture(true);
                    // No message from the phone and no click happen in this second. The periodic
                    // check has to notice the grant and start the capture.
                    w.run(1.0);
                    EXPECT_TRUE(w.capturing());
                    EXPECT_EQ(w.app->statusLine()->title(), "Tersambung");
                  }});

  rows.push_back({"a phone listed by adb before its app connects",
                  [](World& w) {
                    w.sim.processes->setScript([](const platform::sim::SimProcesses::Call& call) {
                      if (call.arguments == std::vector<std::string>{"devices"})
                        return platform::sim::SimProcesses::exited(
                            "* daemon started successfully\r\nList of devices attached\r\n"
                            "ABC123\tdevice\r\nXYZ\tunauthorized\r\n\r\n");
                      // The app is installed.
                      if (call.arguments.size() > 3 && call.arguments[3] == "pm")
                        return platform::sim::SimProcesses::exited("package:/data/app/base.apk\n");
                      return platform::sim::SimProcesses::exited("");
                    });
                  },
                  [](World& w) {
                    EXPECT_EQ(w.app->devices(), std::vector<std::string>{"ABC123"});
                    EXPECT_EQ(w.app->state().devices(), std::vector<std::string>{"ABC123"});
                    EXPECT_EQ(w.app->statusLine()->title(),
                              "HP terdeteksi, menunggu aplikasi di HP…");
                    EXPECT_EQ(w.log.count("Tavelo: HP ABC123 terdeteksi, membuka aplikasi"), 1);
                    // While the app is connected no reverse or launch runs, but
                    // the list is still polled.
                    w.connect();
                    w.sim.processes->clearCalls();
                    // Two more polls. A reverse or a launch now would disturb an app that is
                    // already connected, so the device list must be the whole of the traffic.
                    w.run(4.0);
                    auto calls = w.sim.processes->calls();
                    EXPECT_FALSE(calls.empty());
                    for (const auto& call : calls)
                      EXPECT_EQ(call.arguments, std::vector<std::string>{"devices"});
                    EXPECT_EQ(w.app->statusLine()->title(), "Tersambung");
                    EXPECT_FALSE(w.app->statusItem().appearsDisabled());
                  }});

  rows.push_back({"no adb leads until a phone streams, and is found once installed",
                  [](World& w) { w.sim.processes->setEnvironmentVariable("ANDROID_HOME", {}); },
                  [](World& w) {
                    EXPECT_FALSE(w.app->state().adbFound());
                    EXPECT_EQ(w.app->statusLine()->title().rfind("adb tidak ditemukan", 0), 0u);
                    auto refresh = findItem(*w.app->statusItem().menu(), "refreshImage");
                    EXPECT_FALSE(refresh->enabled()) << "no phone: nothing to refresh";
                    // From here the phone's state comes first in the line and the missing adb
                    // moves behind it, since the picture is what the user is looking at.
                    w.streaming();
                    // The phone streams through an adb found before: not the lead.
                    EXPECT_EQ(w.app->statusLine()->title().rfind("Tersambung", 0), 0u)
                        << w.app->statusLine()->title();
                    EXPECT_NE(w.app->statusLine()->title().find(" · adb tidak ditemukan"),
                              std::string::npos);
                    EXPECT_TRUE(refresh->enabled());
                    EXPECT_TRUE(w.app->state().connected());
                    EXPECT_TRUE(w.capturing());
                    // Installed while running: the next poll finds it.
                    w.sim.processes->setEnvironmentVariable("ANDROID_HOME", "/sdk");
                    w.run(3.0);
                    EXPECT_TRUE(w.app->state().adbFound());
                    EXPECT_EQ(w.app->statusLine()->title().find("adb"), std::string::npos)
                        << w.app->statusLine()->title();
                  }});

  rows.push_back({"window, reopen and quit", nullptr, [](World& w) {
                    w.streaming();
                    w.sim.application->simulateLastWindowClosed();
                    EXPECT_FALSE(w.sim.application->terminated());
                    EXPECT_TRUE(w.sim.application->simulateReopen(false));
                    // The launch showed the window once and reopening shows it again. Closing the
                    // last window has not ended the program, because the phone goes on being
                    // served without it.
                    EXPECT_EQ(w.windowShows, 2);
                    w.app->openDisplays();
                    w.app->state().onScreenPerm();
                    w.app->state().onAXPerm();
                    EXPECT_EQ(w.sim.workspace->opened(),
                              (std::vector<std::string>{platform::kDisplaysSettingsURL,
                                                        platform::kScreenRecordingSettingsURL,
                                                        platform::kAccessibilitySettingsURL}));
                    ASSERT_EQ(w.liveMonitors(), 1u);
                    // Nothing is run after this call, so the monitor has to be gone by the time it
                    // returns. The process ends next, and queued work would not be carried out.
                    w.app->state().onQuit();
                    EXPECT_TRUE(w.sim.application->terminated());
                    EXPECT_EQ(w.liveMonitors(), 0u);
                  }});
  rows.push_back(
      {"a hello with a new size during a capture start: capture follows within one restart",
       nullptr, [](World& w) {
         w.streaming(2400, 1080);
         settle(w);
         w.sim.capture->setStartDelay(0.3);
         // A preset change restarts capture 0.5 s later; the start takes 0.3 s.
         w.app->state().onPreset("luas");
         // The restart begins at 0.5 s and takes 0.3 s, so at 0.6 s the hello arrives in the
         // middle of a start that still has the old size.
         w.run(0.6);
         ASSERT_EQ(w.capturePhase(), CaptureSession::Phase::starting);
         size_t streams = w.streamsMade();
         w.hello(1600, 720);  // the same shape, another size
         EXPECT_EQ(w.app->streamW(), 1600);
         w.run(1.0);
         ASSERT_TRUE(w.capturing());
         EXPECT_EQ(w.runningStream()->configuration().width, 1600);
         EXPECT_EQ(w.runningStream()->configuration().height, 720);
         // 1600x720 has the shape of 2400x1080, so the monitor stays and only the stream size
         // changes. The start on its way is followed by a single further one with the new size.
         EXPECT_EQ(w.streamsMade(), streams + 1) << "one restart, no more";
         w.frame();
         EXPECT_EQ(w.rejectedByEncoder(), 0);
         EXPECT_EQ(w.submissions().back().image->width(), 1600);
       }});

  rows.push_back({"a size change: no frame is rejected and the new size's first frame goes at once",
                  nullptr, [](World& w) {
                    w.streaming(2400, 1080);
                    settle(w);
                    auto old = w.runningStream();
                    // The stop takes 0.2 s, and the frames at 0.05, 0.10 and 0.15 s all come from
                    // the old stream before that has ended.
                    w.sim.capture->setStopDelay(0.2);
                    w.sim.capture->setStartDelay(0.1);
                    w.hello(1600, 720);
                    // The old stream delivers frames of the old size until its stop completes.
                    for (int i = 0; i < 3; ++i) {
                      w.run(0.05);
                      w.frameOn(old);
                    }
                    w.run(0.3);
                    ASSERT_TRUE(w.capturing());
                    ASSERT_NE(w.runningStream(), old);
                    size_t before = w.encoded();
                    uint64_t stamp = w.frame();
                    // The old frames must be dropped before they reach the encoder. Had they been
                    // submitted and refused, they could have filled the two places and kept the
                    // first good frame waiting.
                    EXPECT_EQ(w.encoded(), before + 1)
                        << "not held back by frames the encoder refused";
                    EXPECT_EQ(w.rejectedByEncoder(), 0);
                    auto frames = w.videoFrames();
                    ASSERT_FALSE(frames.empty());
                    EXPECT_EQ(frames.back().captureTS, stamp);
                  }});

  rows.push_back({"a phone back within the grace period without a hello gets a keyframe at once",
                  nullptr, [](World& w) {
                    w.streaming();
                    settle(w);
                    w.disconnect();
                    w.run(5.0);
                    w.connect();
                    // The newest picture again, at once, as a keyframe with its configuration.
                    auto frames = w.videoFrames();
                    // The frame sent by settle() went to the earlier connection, so the one seen
                    // here was sent for the new phone. Its decoder knows nothing yet and needs the
                    // configuration and a keyframe.
                    ASSERT_EQ(frames.size(), 1u);
                    EXPECT_TRUE(frames[0].keyframe);
                    EXPECT_EQ(w.configs().size(), 1u);
                  }});

  rows.push_back(
      {"stamps only grow, also for a frame captured just before a re-send", nullptr, [](World& w) {
         w.streaming();
         settle(w);
         w.run(0.3);
         // The ages are in nanoseconds: 1.9 ms, 0.5 ms and a single nanosecond. Each frame carries
         // a capture time before the re-send that has already gone out, and its stamp must be
         // moved past that one.
         for (uint64_t age : {1'900'000u, 500'000u, 1u}) {
           SCOPED_TRACE(age);
           w.keyframeRequest();  // re-sends the newest picture stamped now
           w.ack(w.videoFrames().back().captureTS);
           w.frame(true, age);  // captured before that, delivered after it
           w.ack(w.videoFrames().back().captureTS);
           w.run(0.1);
         }
         auto frames = w.videoFrames();
         // One frame from settle(), then a re-sent picture and a new frame in each of three
         // rounds: 1 + 3 * 2 = 7. A frame thrown away for its old stamp would show as a lower
         // count.
         ASSERT_EQ(frames.size(), 7u);
         for (size_t i = 1; i < frames.size(); ++i)
           EXPECT_GT(frames[i].captureTS, frames[i - 1].captureTS) << i;
       }});
  rows.push_back({"an encoder that refuses every frame for a second is no connection",
                  [](World& w) {
                    // Many more refusals than the 25 frames played below, so that no submission
                    // among them succeeds and clears the error.
                    for (int i = 0; i < 200; ++i)
                      w.sim.compression->scriptAnswer({platform::kStatusInvalidSession, nullptr});
                  },
                  [](World& w) {
                    w.streaming();
                    // 25 frames at 0.05 s make 1.25 s of refusals, longer than the second after
                    // which they count as an error. The run that follows lets the status line be
                    // refreshed.
                    for (int i = 0; i < 25; ++i) {
                      w.frame();
                      w.run(0.05);
                    }
                    w.run(1.0);
                    EXPECT_EQ(w.app->statusLine()->title(),
                              "Gambar tidak terkirim: encode gagal -12903");
                  }});
  return rows;
}

class SystemScenarios : public ::testing::TestWithParam<Scenario> {};

// Plays one row. The preparation has to come before launch(), which reads the settings and already
// calls the simulated network and adb; set afterwards, most of it would come too late.
TEST_P(SystemScenarios, Plays) {
  World w;
  if (GetParam().before) GetParam().before(w);
  w.launch();
  GetParam().play(w);
}

INSTANTIATE_TEST_SUITE_P(All, SystemScenarios, ::testing::ValuesIn(scenarios()),
                         [](const ::testing::TestParamInfo<Scenario>& info) {
                           std::string name;
                           // GoogleTest allows neither spaces nor punctuation in these names and
                           // wants them unique: "hello 2400x1080" becomes hello_2400x1080. The
                           // cast is needed because isalnum is undefined for the negative values
                           // that a plain char can have.
                           for (char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace tavelo::testing
