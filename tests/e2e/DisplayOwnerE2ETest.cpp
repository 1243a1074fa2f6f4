// The real tavelo and what it holds on the X server: a button that a killed
// Tavelo left pressed is released by the next start, and a second Tavelo of
// another account on the same display leaves the live one alone.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "E2EFixture.h"
#include "e2e/harness/ChildProcess.h"
#include "support/SkipOutsideCI.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

constexpr uint16_t kAnyButton = XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3 |
                                XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5;

// The core pointer's button mask as XQueryPointer reports it.
uint16_t pointerButtons(const std::string& display) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  uint16_t mask = 0;
  if (xcb_connection_has_error(c) == 0) {
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    if (auto* r = xcb_query_pointer_reply(c, xcb_query_pointer(c, root), nullptr)) {
      mask = r->mask & kAnyButton;
      std::free(r);
    }
  }
  xcb_disconnect(c);
  return mask;
}

int tavelosMonitors(const HeadlessXorg& xorg) {
  auto monitors = listMonitors(xorg);
  return static_cast<int>(std::count_if(monitors.begin(), monitors.end(),
                                        [](const XMonitor& m) { return m.name == "Tavelo (HP)"; }));
}

double steadyNow() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

TEST_F(TaveloE2E, AButtonHeldByATaveloKilledDuringADragIsReleasedByTheNextStart) {
  startTavelo();
  {
    auto phone = connectPhone(2340, 1080);
    ASSERT_TRUE(waitDecoded(*phone, 1));
    ASSERT_TRUE(settledMonitor());
    // A drag under way: pressed and moved, never lifted.
    ASSERT_TRUE(phone->sendPointer(1, 0, 0.5f, 0.5f));
    ASSERT_TRUE(phone->sendPointer(0, 0, 0.6f, 0.5f));
    ASSERT_TRUE(
        pollUntil([&] { return (pointerButtons(xorg().display()) & XCB_BUTTON_MASK_1) != 0; }, 10))
        << "the press never reached the server";
    ASSERT_EQ(kill(app().pid(), SIGKILL), 0);
    ASSERT_TRUE(pollUntil([&] { return !app().running(); }, 10));
  }
  ASSERT_NE(pointerButtons(xorg().display()) & XCB_BUTTON_MASK_1, 0)
      << "the server let go of the button by itself";

  startTavelo();
  EXPECT_TRUE(pollUntil([&] { return pointerButtons(xorg().display()) == 0; }, 10))
      << "still held after the new start: mask " << pointerButtons(xorg().display());
  EXPECT_EQ(app().countLog("Tavelo: tombol mouse 1 yang masih tertahan dilepas"), 1);

  // And what this run presses it lets go of at quit.
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  ASSERT_TRUE(settledMonitor());
  ASSERT_TRUE(phone->sendPointer(1, 0, 0.5f, 0.5f));
  ASSERT_TRUE(
      pollUntil([&] { return (pointerButtons(xorg().display()) & XCB_BUTTON_MASK_1) != 0; }, 10));
  EXPECT_EQ(app().quit(10), 0);
  EXPECT_EQ(pointerButtons(xorg().display()), 0) << "held after quit";
}

// A folder that belongs to `uid`, removed at the end.
class OwnedDir {
 public:
  explicit OwnedDir(uid_t uid) {
    std::string pattern = (std::filesystem::temp_directory_path() / "tavelo-other-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    path_ = pattern;
    if (::chown(path_.c_str(), uid, uid) != 0) path_.clear();
  }
  ~OwnedDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST_F(TaveloE2E, ASecondTaveloOfAnotherAccountSaysSoAndLeavesTheFirstStreaming) {
  if (geteuid() != 0) TAVELO_SKIP_OUTSIDE_CI() << "needs root to start a Tavelo as uid 65534";
  startTavelo();
  std::atomic<int> pictures{0};
  phone::PhoneOptions o;
  o.width = 2340;
  o.height = 1080;
  phone::PhoneClient phone(o);
  phone.onPicture = [&](const phone::Picture&, uint64_t) { ++pictures; };
  ASSERT_EQ(phone.connect(), "");
  auto monitor = settledMonitor(30);
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(waitDecoded(phone, 1, 30));

  // A picture that changes at 120 Hz for the whole case.
  std::atomic<bool> painting{true};
  std::thread painter([&, m = *monitor] {
    XTestWindow window(xorg().display(), m.x, m.y, m.width, m.height, 0);
    for (int paint = 0; painting; ++paint) {
      window.fillRect((paint * 37) % m.width, 0, 64, m.height, paint % 2 ? 0xff8800 : 0x0088ff);
      std::this_thread::sleep_for(std::chrono::microseconds(8333));
    }
  });
  auto fpsOver = [&](double seconds) {
    int before = pictures;
    double start = steadyNow();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    return (pictures - before) / (steadyNow() - start);
  };
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double baseline = fpsOver(3);

  OwnedDir home(65534);
  ASSERT_FALSE(home.path().empty());
  OwnedDir outputs(0);
  ChildProcess::Options options;
  options.env = {{"HOME", home.path()},
                 {"DISPLAY", xorg().display()},
                 {"QT_QPA_PLATFORM", "xcb"},
                 {"XDG_CONFIG_HOME", home.path() + "/.config"},
                 {"XDG_RUNTIME_DIR", home.path()},
                 {"ANDROID_HOME", home.path() + "/sdk"}};
  options.unset = {"ANDROID_SDK_ROOT", "WAYLAND_DISPLAY", "SESSION_MANAGER",
                   "DBUS_SESSION_BUS_ADDRESS", "XAUTHORITY"};
  options.outputFile = outputs.path() + "/second.out";
  int before = pictures;
  const double secondStart = steadyNow();
  ChildProcess second({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--",
                       taveloBinary()},
                      options);
  ASSERT_TRUE(second.started()) << second.error();
  const int code = second.waitExit(30);
  // At least 3 s from the second's start, so that a monitor taken away
  // shows as a stall.
  std::this_thread::sleep_for(
      std::chrono::duration<double>(std::max(2.0, secondStart + 3.0 - steadyNow())));
  const double during = (pictures - before) / (steadyNow() - secondStart);
  // The machine's other work may have grown or shrunk meanwhile: judged
  // against the slower of the spells around it.
  const double after = fpsOver(3);
  painting = false;
  painter.join();

  std::ifstream in(options.outputFile);
  std::stringstream said;
  said << in.rdbuf();
  EXPECT_EQ(code, 1) << said.str();
  EXPECT_EQ(said.str(), "Tavelo: Tavelo lain (pengguna root, proses " +
                            std::to_string(app().pid()) + ") sudah berjalan di layar " +
                            xorg().display() + "; Tavelo ini tidak dijalankan.\n");
  std::printf("first Tavelo: %.1f fps before, %.1f fps while the second started, %.1f after\n",
              baseline, during, after);
  EXPECT_GE(during, 0.8 * std::min(baseline, after));
  EXPECT_GT(after, 0.5 * baseline) << "the stream stalled after the second Tavelo";
  EXPECT_EQ(tavelosMonitors(xorg()), 1) << "the live Tavelo's monitor was taken away";
  EXPECT_FALSE(phone.status().closed);
}

}  // namespace
}  // namespace tavelo::testing
