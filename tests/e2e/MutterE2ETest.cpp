// The real tavelo on a headless GNOME session (Mutter on Wayland, PipeWire, a
// private session bus) with the phone stand-in over real TCP. The program
// runs as on a GNOME desktop: its window a Wayland window, its desktop jobs
// on Mutter. The backend is chosen from the session, a hello brings the
// virtual monitor at the preset's size and density as Mutter's DisplayConfig
// lists it, pictures decode, every preset switches the monitor's mode, the
// window's pause button removes the monitor and refuses the phone until it
// is pressed again, and quitting removes the monitor.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/harness/MutterKeyboard.h"
#include "e2e/harness/MutterMonitors.h"
#include "e2e/harness/TaveloApp.h"
#include "e2e/harness/XDriver.h"
#include "phone/lib/PhoneClient.h"
#include "support/HeadlessMutter.h"
#include "support/SkipOutsideCI.h"

namespace tavelo::testing {
namespace {

// The title the main window carries, and the pause button's red (while
// running) and accent (while paused: Qt's own highlight, no desktop theme
// runs here), as on X11.
const char* const kWindowTitle = "Tavelo";
const uint32_t kPauseRed = 0xff3b30;
const uint32_t kPauseAccent = 0x308cc6;

// What both sessions share: one Mutter per suite, a fresh tavelo per case.
class MutterSession : public ::testing::Test {
 protected:
  static HeadlessMutter* startMutter(bool xwayland) {
    HeadlessMutter::Options o;
    o.xwayland = xwayland;
    return new HeadlessMutter(o);
  }
  virtual HeadlessMutter& mutter() = 0;

  void SetUp() override {
    TAVELO_REQUIRE_MUTTER(mutter());
    std::string binary = taveloBinary();
    if (binary.empty() || access(binary.c_str(), X_OK) != 0)
      TAVELO_SKIP_OUTSIDE_CI() << "the tavelo program is not built";
    ASSERT_TRUE(pollUntil([] { return !portListening(27183); }, 60, 100))
        << "another program keeps 127.0.0.1:27183";
  }
  void TearDown() override {
    if (app_ && HasFailure()) std::fprintf(stderr, "%s\n", app_->tail().c_str());
    app_.reset();
    pollUntil([] { return !portListening(27183); }, 10);
  }

  // `qtPlatform` empty: the window where the program puts it.
  void startTavelo(const std::string& preset = {}, const std::string& qtPlatform = {}) {
    TaveloApp::Options o;
    o.preset = preset;
    o.session = mutter().environment();
    if (!mutter().x11Display().empty()) {
      o.session["DISPLAY"] = mutter().x11Display();
      o.session["XAUTHORITY"] = mutter().x11Authority();
    }
    o.qtPlatform = qtPlatform;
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
  // The monitor once it shows a mode of `width` x `height` points at
  // `density`: that many times the pixels, at that scale.
  std::optional<MutterMonitor> settled(int width, int height, int density,
                                       double timeoutSeconds = 15) {
    std::optional<MutterMonitor> found;
    pollUntil(
        [&] {
          auto all = extraMonitors(mutter());
          if (all.size() == 1 && all[0].width == density * width &&
              all[0].height == density * height && all[0].scale == density) {
            found = all[0];
          }
          return found.has_value();
        },
        timeoutSeconds, 50);
    return found;
  }

  std::unique_ptr<TaveloApp> app_;
};

// GNOME as it comes on Wayland without X at all (`mutter --no-x11`, no
// DISPLAY): the window can only be a Wayland window.
class MutterE2E : public MutterSession {
 protected:
  static void SetUpTestSuite() { mutter_ = startMutter(false); }
  static void TearDownTestSuite() {
    delete mutter_;
    mutter_ = nullptr;
  }
  HeadlessMutter& mutter() override { return *mutter_; }
  static HeadlessMutter* mutter_;
};
HeadlessMutter* MutterE2E::mutter_ = nullptr;

// GNOME with its Xwayland, for what needs an X client of the session: the
// window forced onto Xwayland (QT_QPA_PLATFORM=xcb, as a user may set it) so
// that XTEST can press its button, and another desktop's Xwayland.
class MutterXwaylandE2E : public MutterSession {
 protected:
  static void SetUpTestSuite() {
    mutter_ = startMutter(true);
    // This process's own X client (the driver of the window) needs the
    // cookie too.
    if (mutter_->ok()) setenv("XAUTHORITY", mutter_->x11Authority().c_str(), 1);
  }
  static void TearDownTestSuite() {
    unsetenv("XAUTHORITY");
    delete mutter_;
    mutter_ = nullptr;
  }
  HeadlessMutter& mutter() override { return *mutter_; }
  static HeadlessMutter* mutter_;
};
HeadlessMutter* MutterXwaylandE2E::mutter_ = nullptr;

TEST_F(MutterE2E, AHelloBringsTheMonitorAtThePresetsSizeAndPicturesQuittingRemovesIt) {
  startTavelo();
  EXPECT_GE(app_->waitForLog("Tavelo: jendela di wayland", 5), 0) << app_->tail();
  EXPECT_GE(app_->waitForLog("Tavelo: desktop GNOME di Wayland (Mutter, PipeWire)", 5), 0);
  auto phone = connectPhone(1080, 2400);
  EXPECT_GE(app_->waitForLog("Tavelo: HP v3 layar 1080x2400", 10), 0);
  EXPECT_GE(app_->waitForLog("Tavelo: monitor virtual dibuat, id ", 15), 0);
  // The default preset "seimbang" for a 2400x1080 phone: 1600x720 points at
  // double density.
  int mode = app_->waitForLog("Tavelo: mode seimbang 1600x720 -> 0", 15);
  EXPECT_GE(mode, 0) << app_->tail();
  auto monitor = settled(1600, 720, 2);
  ASSERT_TRUE(monitor) << "no 3200x1440 monitor of scale 2 in DisplayConfig";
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
  EXPECT_TRUE(pollUntil([&] { return extraMonitors(mutter()).empty(); }, 10, 50))
      << "the monitor stayed after quitting";
}

TEST_F(MutterE2E, EveryPresetSwitchesTheMonitorsMode) {
  struct Case {
    const char* preset;
    int width, height, density;
  };
  const Case cases[] = {
      {"besar", 1200, 540, 2}, {"seimbang", 1600, 720, 2}, {"luas", 2400, 1080, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.preset);
    startTavelo(c.preset);
    EXPECT_GE(app_->waitForLog("Tavelo: jendela di wayland", 5), 0) << app_->tail();
    auto phone = connectPhone(1080, 2400);
    std::string line = std::string("Tavelo: mode ") + c.preset + " " + std::to_string(c.width) +
                       "x" + std::to_string(c.height) + " -> 0";
    EXPECT_GE(app_->waitForLog(line, 15), 0) << app_->tail();
    EXPECT_TRUE(settled(c.width, c.height, c.density))
        << "DisplayConfig has no " << c.width << "x" << c.height << " at scale " << c.density;
    EXPECT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15));
    phone.reset();
    EXPECT_EQ(app_->quit(), 0);
    EXPECT_TRUE(pollUntil([&] { return extraMonitors(mutter()).empty(); }, 10, 50));
    app_.reset();
    pollUntil([] { return !portListening(27183); }, 10);
  }
}

// The Wayland window answers a person at the keyboard: Space on its pause
// button (which has the keys first) pauses, which takes the monitor off
// GNOME's desktop and closes the phone's connection, and again resumes.
TEST_F(MutterE2E, TheWaylandWindowsPauseButtonAnswersTheKeyboard) {
  startTavelo();
  ASSERT_GE(app_->waitForLog("Tavelo: jendela di wayland", 5), 0) << app_->tail();
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15))
      << app_->tail();
  ASSERT_TRUE(settled(1560, 720, 2)) << app_->tail();
  MutterKeyboard keyboard(mutter().busAddress());
  ASSERT_EQ(keyboard.error(), "");
  constexpr uint32_t kSpace = 0x20;
  // The window may get the keyboard a little after it is mapped: press again
  // until it answers, within a bound.
  auto pressUntil = [&](const std::string& line, size_t from) {
    return pollUntil(
        [&] {
          keyboard.tap(kSpace);
          return app_->waitForLog(line, 5, from) >= 0;
        },
        30, 0);
  };
  size_t before = app_->logMessages().size();
  ASSERT_TRUE(pressUntil("Tavelo: dihentikan pengguna", before)) << keyboard.error() << "\n"
                                                                 << app_->tail();
  EXPECT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.closed; }, 10));
  EXPECT_TRUE(pollUntil([&] { return extraMonitors(mutter()).empty(); }, 10, 50))
      << "the monitor stayed in DisplayConfig while paused";
  before = app_->logMessages().size();
  ASSERT_TRUE(pressUntil("Tavelo: dimulai lagi", before)) << app_->tail();
  EXPECT_EQ(app_->countLog("Tavelo: dihentikan pengguna"), 1) << "one press, one pause";
  ASSERT_TRUE(app_->waitListening(true, 10));
  auto again = connectPhone(2340, 1080);
  EXPECT_TRUE(again->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15))
      << app_->tail();
  EXPECT_TRUE(settled(1560, 720, 2)) << "the monitor did not come back at its mode";
}

// As on X11 (TaveloE2E.PausingThroughTheWindowClosesRefusesAndRemoves...):
// the window's button pauses, which closes the phone's connection, refuses
// the next one and takes the monitor off GNOME's desktop, with the same log
// lines; pressed again it lets the phone in and the monitor comes back at
// its mode.
TEST_F(MutterXwaylandE2E, PausingThroughTheWindowClosesRefusesAndRemovesResumingLetsIn) {
  startTavelo({}, "xcb");
  ASSERT_GE(app_->waitForLog("Tavelo: jendela di xcb", 5), 0) << app_->tail();
  ASSERT_GE(app_->waitForLog("Tavelo: desktop GNOME di Wayland (Mutter, PipeWire)", 5), 0)
      << "with DISPLAY at Xwayland the GNOME backend was not chosen\n"
      << app_->tail();
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15))
      << app_->tail();
  // "seimbang" for a 2340x1080 phone: 1560x720 points at double density.
  auto monitor = settled(1560, 720, 2);
  ASSERT_TRUE(monitor) << "no 3120x1440 monitor of scale 2 in DisplayConfig\n" << app_->tail();
  // Capture starts again at the preset's mode (as the X11 twin waits for): a
  // pause while that start is under way ends it with a failure of its own,
  // which a busy machine made this case take for the pause's.
  const int mode = app_->waitForLog("Tavelo: mode seimbang 1560x720 -> 0", 15);
  ASSERT_GE(mode, 0) << app_->tail();
  ASSERT_GE(app_->waitForLog("Tavelo: tangkapan berjalan", 15, static_cast<size_t>(mode) + 1), 0)
      << "capture did not start again at the preset's mode\n"
      << app_->tail();

  XDriver driver(mutter().x11Display());
  ASSERT_TRUE(driver.ok()) << "cannot reach Xwayland at " << mutter().x11Display();
  auto button = driver.settledColour(kWindowTitle, kPauseRed, 24, 10);
  ASSERT_TRUE(button) << "no red pause button in the window";
  size_t beforePause = app_->logMessages().size();
  ASSERT_TRUE(driver.click(button->first, button->second));

  EXPECT_GE(app_->waitForLog("Tavelo: dihentikan pengguna", 10, beforePause), 0) << app_->tail();
  EXPECT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.closed; }, 10))
      << "pausing left the connection open";
  EXPECT_TRUE(pollUntil([&] { return extraMonitors(mutter()).empty(); }, 10, 50))
      << "the monitor stayed in DisplayConfig while paused";
  // The next connection is refused (or, at the latest, closed unserved).
  {
    phone::PhoneOptions o;
    o.width = 2340;
    o.height = 1080;
    phone::PhoneClient next(o);
    std::string error = next.connect();
    if (error.empty()) {
      EXPECT_TRUE(next.waitFor([](const phone::PhoneStatus& s) { return s.closed; }, 5));
      EXPECT_EQ(next.status().framePackets, 0);
    } else {
      EXPECT_NE(error.find("connection refused"), std::string::npos) << error;
    }
  }
  EXPECT_TRUE(extraMonitors(mutter()).empty());

  button = driver.settledColour(kWindowTitle, kPauseAccent, 30, 10);
  ASSERT_TRUE(button) << "the pause button does not show its paused look";
  // What pausing logged, as on X11: the phone's end and the pause, and
  // nothing of a monitor that the desktop ended or a capture that failed.
  auto messages = app_->logMessages();
  std::vector<std::string> paused(messages.begin() + static_cast<long>(beforePause),
                                  messages.end());
  std::sort(paused.begin(), paused.end());
  EXPECT_EQ(paused,
            (std::vector<std::string>{"Tavelo: HP terputus", "Tavelo: dihentikan pengguna"}))
      << app_->tail();

  size_t beforeResume = messages.size();
  ASSERT_TRUE(driver.click(button->first, button->second));
  EXPECT_GE(app_->waitForLog("Tavelo: dimulai lagi", 10, beforeResume), 0);
  ASSERT_TRUE(app_->waitListening(true, 10));
  auto again = connectPhone(2340, 1080);
  EXPECT_TRUE(again->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 15))
      << "no picture after resuming\n"
      << app_->tail();
  auto back = settled(1560, 720, 2);
  ASSERT_TRUE(back) << "the monitor did not come back at its mode";
  EXPECT_GE(back->x, 1920) << "beside Mutter's own monitor";
  EXPECT_GE(app_->waitForLog("Tavelo: monitor virtual dibuat, id ", 5, beforeResume), 0);
  EXPECT_GE(app_->waitForLog("Tavelo: mode seimbang 1560x720 -> 0", 15, beforeResume), 0)
      << app_->tail();
}

// Stock GNOME has no tray: the close button must not leave Tavelo running
// with nothing on screen. It minimises instead; the window stays among the
// window manager's clients (the dash, the overview, Alt+Tab) and a click
// there brings it back, no terminal needed.
TEST_F(MutterXwaylandE2E, WithoutATrayTheCloseButtonMinimisesAndTheDashBringsItBack) {
  startTavelo({}, "xcb");
  XDriver driver(mutter().x11Display());
  ASSERT_TRUE(driver.ok()) << "cannot reach Xwayland at " << mutter().x11Display();
  std::optional<XRect> window;
  ASSERT_TRUE(pollUntil([&] { return (window = driver.findWindow(kWindowTitle)).has_value(); }, 15))
      << "no window titled Tavelo\n"
      << app_->tail();
  ASSERT_TRUE(pollUntil([&] { return driver.wmState(window->window) == 1; }, 10));
  ASSERT_TRUE(driver.closeWindow(window->window));
  EXPECT_TRUE(pollUntil([&] { return driver.wmState(window->window) == 3; }, 10))
      << "not minimised after the close button (state " << driver.wmState(window->window) << ")";
  EXPECT_TRUE(driver.listedClient(window->window)) << "gone from the dash and the task list";
  EXPECT_TRUE(app_->running());
  ASSERT_TRUE(driver.activate(window->window));
  EXPECT_TRUE(pollUntil([&] { return driver.wmState(window->window) == 1; }, 10))
      << "the dash's click did not bring it back";
  EXPECT_TRUE(driver.findWindow(kWindowTitle).has_value());
  EXPECT_EQ(app_->quit(), 0);
}

// A Wayland desktop without Mutter's services (KDE, a wlroots compositor),
// with or without an Xwayland (here Mutter's stands in for KDE's): the
// program says so, keeps running and answers the phone, makes no monitor,
// and quits cleanly. With Xwayland it must not take Xwayland for an X11
// session of its own.
TEST_F(MutterXwaylandE2E, AnotherWaylandDesktopIsNamedUnsupportedAndNothingFails) {
  for (bool xwayland : {false, true}) {
    SCOPED_TRACE(xwayland ? "with Xwayland" : "without Xwayland");
    TaveloApp::Options o;
    // A compositor that answers, with none of Mutter's services on the bus.
    o.session = {{"WAYLAND_DISPLAY", mutter().runtimeDir() + "/" + mutter().waylandDisplay()},
                 {"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/tavelo-bus"},
                 {"XDG_SESSION_TYPE", "wayland"}};
    if (xwayland) {
      o.session["DISPLAY"] = mutter().x11Display();
      o.session["XAUTHORITY"] = mutter().x11Authority();
    }
    app_ = std::make_unique<TaveloApp>(o);
    ASSERT_EQ(app_->start(), "");
    ASSERT_TRUE(app_->waitListening(true, 20)) << app_->tail();
    EXPECT_GE(app_->waitForLog("Tavelo: desktop Wayland ini belum didukung; yang didukung: X11, "
                               "GNOME dan sway di Wayland",
                               5),
              0)
        << app_->tail();
    auto phone = connectPhone(1080, 2400);
    EXPECT_GE(app_->waitForLog("Tavelo: gagal membuat monitor virtual", 15), 0) << app_->tail();
    EXPECT_TRUE(app_->running());
    phone.reset();
    EXPECT_EQ(app_->quit(), 0);
    app_.reset();
    pollUntil([] { return !portListening(27183); }, 10);
  }
}

}  // namespace
}  // namespace tavelo::testing
