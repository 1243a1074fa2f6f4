// The real tavelo on a headless GNOME session (Mutter on Wayland only,
// PipeWire, a private session bus) with the phone stand-in over real TCP: the
// backend is chosen from the session, a hello brings the virtual monitor at
// the preset's size as Mutter's DisplayConfig lists it, pictures decode,
// every preset switches the monitor's mode, and quitting removes it.
#include <gtest/gtest.h>
#include <unistd.h>

#include "e2e/harness/MutterMonitors.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessMutter.h"

namespace tavelo::testing {
namespace {

class MutterE2E : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { mutter_ = new HeadlessMutter(); }
  static void TearDownTestSuite() {
    delete mutter_;
    mutter_ = nullptr;
  }
  void SetUp() override {
    TAVELO_REQUIRE_MUTTER(*mutter_);
    std::string binary = taveloBinary();
    if (binary.empty() || access(binary.c_str(), X_OK) != 0) {
      if (HeadlessXorg::inCI()) FAIL() << "the tavelo program is not built";
      GTEST_SKIP() << "the tavelo program is not built";
    }
    ASSERT_TRUE(pollUntil([] { return !portListening(27183); }, 60, 100))
        << "another program keeps 127.0.0.1:27183";
  }
  void TearDown() override {
    if (app_ && HasFailure()) std::fprintf(stderr, "%s\n", app_->tail().c_str());
    app_.reset();
    pollUntil([] { return !portListening(27183); }, 10);
  }

  void startTavelo(const std::string& preset = {}) {
    TaveloApp::Options o;
    o.preset = preset;
    o.session = mutter_->environment();
    app_ = std::make_unique<TaveloApp>(o);
    ASSERT_EQ(app_->start(), "");
    ASSERT_TRUE(app_->waitListening(true, 20)) << "tavelo did not listen\n" << app_->tail();
  }
  std::unique_ptr<phone::PhoneClient> connectPhone(uint32_t width, uint32_t height) {
    phone::PhoneOptions o;
    o.version = 3;
    o.width = width;
    o.height = height;
    auto client = std::make_unique<phone::PhoneClient>(o);
    EXPECT_EQ(client->connect(), "");
    return client;
  }
  // The monitor once it has the size of the mode the log says was applied.
  std::optional<MutterMonitor> settled(int width, int height, double timeoutSeconds = 15) {
    std::optional<MutterMonitor> found;
    pollUntil(
        [&] {
          auto all = extraMonitors(*mutter_);
          if (all.size() == 1 && all[0].width == width && all[0].height == height) found = all[0];
          return found.has_value();
        },
        timeoutSeconds, 50);
    return found;
  }

  static HeadlessMutter* mutter_;
  std::unique_ptr<TaveloApp> app_;
};
HeadlessMutter* MutterE2E::mutter_ = nullptr;

TEST_F(MutterE2E, AHelloBringsTheMonitorAtThePresetsSizeAndPicturesQuittingRemovesIt) {
  startTavelo();
  EXPECT_GE(app_->waitForLog("Tavelo: desktop GNOME di Wayland (Mutter, PipeWire)", 5), 0);
  auto phone = connectPhone(1080, 2400);
  EXPECT_GE(app_->waitForLog("Tavelo: HP v3 layar 1080x2400", 10), 0);
  EXPECT_GE(app_->waitForLog("Tavelo: monitor virtual dibuat, id ", 15), 0);
  // The default preset "seimbang" for a 2400x1080 phone: 1600x720.
  int mode = app_->waitForLog("Tavelo: mode seimbang 1600x720 -> 0", 15);
  EXPECT_GE(mode, 0) << app_->tail();
  auto monitor = settled(1600, 720);
  ASSERT_TRUE(monitor) << "no 1600x720 monitor in DisplayConfig";
  EXPECT_GE(monitor->x, 1920) << "beside Mutter's own monitor";
  EXPECT_GE(app_->waitForLog("Tavelo: tangkapan berjalan", 15, static_cast<size_t>(mode)), 0);

  ASSERT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15))
      << phone->status().lastDecodeError;
  phone::PhoneStatus s = phone->status();
  ASSERT_TRUE(s.config);
  EXPECT_EQ(s.config->width, 2340u);
  EXPECT_EQ(s.config->height, 1054u);
  EXPECT_TRUE(s.firstFrameKeyframe);
  EXPECT_EQ(s.decodeFailures, 0) << s.lastDecodeError;

  // A touch moves the pointer onto the monitor: the picture changes and the
  // stream follows.
  int before = phone->status().decoded;
  ASSERT_TRUE(phone->sendPointer(0, 0, 0.5f, 0.5f));
  ASSERT_TRUE(phone->sendPointer(0, 0, 0.7f, 0.3f));
  EXPECT_TRUE(
      phone->waitFor([&](const phone::PhoneStatus& st) { return st.decoded > before; }, 10));

  EXPECT_EQ(app_->quit(), 0);
  EXPECT_TRUE(pollUntil([&] { return extraMonitors(*mutter_).empty(); }, 10, 50))
      << "the monitor stayed after quitting";
}

TEST_F(MutterE2E, EveryPresetSwitchesTheMonitorsMode) {
  struct Case {
    const char* preset;
    int width, height;
  };
  const Case cases[] = {{"besar", 1200, 540}, {"seimbang", 1600, 720}, {"luas", 2400, 1080}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    startTavelo(c.preset);
    auto phone = connectPhone(1080, 2400);
    std::string line = std::string("Tavelo: mode ") + c.preset + " " + std::to_string(c.width) +
                       "x" + std::to_string(c.height) + " -> 0";
    EXPECT_GE(app_->waitForLog(line, 15), 0) << app_->tail();
    EXPECT_TRUE(settled(c.width, c.height))
        << "DisplayConfig has no " << c.width << "x" << c.height;
    EXPECT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15));
    phone.reset();
    EXPECT_EQ(app_->quit(), 0);
    EXPECT_TRUE(pollUntil([&] { return extraMonitors(*mutter_).empty(); }, 10, 50));
    app_.reset();
    pollUntil([] { return !portListening(27183); }, 10);
  }
}

// A Wayland desktop without Mutter's services (KDE, a wlroots compositor):
// the program says so, keeps running and answers the phone, makes no
// monitor, and quits cleanly.
TEST_F(MutterE2E, AnotherWaylandDesktopIsNamedUnsupportedAndNothingFails) {
  TaveloApp::Options o;
  o.session = {{"WAYLAND_DISPLAY", "wayland-kde"},
               {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavelo-bus"},
               {"XDG_SESSION_TYPE", "wayland"}};
  app_ = std::make_unique<TaveloApp>(o);
  ASSERT_EQ(app_->start(), "");
  ASSERT_TRUE(app_->waitListening(true, 20)) << app_->tail();
  EXPECT_GE(app_->waitForLog("Tavelo: desktop Wayland ini belum didukung; yang didukung: X11 dan "
                             "GNOME di Wayland",
                             5),
            0);
  auto phone = connectPhone(1080, 2400);
  EXPECT_GE(app_->waitForLog("Tavelo: gagal membuat monitor virtual", 15), 0) << app_->tail();
  EXPECT_TRUE(app_->running());
  phone.reset();
  EXPECT_EQ(app_->quit(), 0);
}

}  // namespace
}  // namespace tavelo::testing
