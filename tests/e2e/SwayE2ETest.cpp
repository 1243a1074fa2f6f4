// The real tavelo on a headless sway (started by the test as nobody) with the
// phone stand-in over real TCP. The program runs as on a sway desktop: its
// window a Wayland window, its desktop jobs on sway's IPC and wlroots'
// protocols. A hello brings an output of the preset's size and density to
// the right of the desktop, pictures decode, touches arrive in a Wayland
// client on the output as clicks, a drag, a right click and wheel clicks at
// the places they map to, and quitting parks the output (sway 1.7 cannot
// remove it), which the next start takes again instead of adding another.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"
#include "platform/wlroots/SwayOutputs.h"
#include "support/HeadlessSway.h"
#include "support/SkipOutsideCI.h"
#include "support/WevEvents.h"

namespace tavelo::testing {
namespace {

using platform::wlroots::parseOutputs;
using platform::wlroots::SwayOutput;

class SwayE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    TAVELO_REQUIRE_SWAY(sway_);
    std::string binary = taveloBinary();
    if (binary.empty() || access(binary.c_str(), X_OK) != 0)
      TAVELO_SKIP_OUTSIDE_CI() << "the tavelo program is not built";
    ASSERT_TRUE(pollUntil([] { return !portListening(27183); }, 60, 100))
        << "another program keeps 127.0.0.1:27183";
  }
  void TearDown() override {
    if (wev_ > 0) {
      kill(wev_, SIGTERM);
      waitpid(wev_, nullptr, 0);
    }
    if (app_ && HasFailure()) std::fprintf(stderr, "%s\n", app_->tail().c_str());
    app_.reset();
    std::error_code ec;
    std::filesystem::remove(wevOut_, ec);
    pollUntil([] { return !portListening(27183); }, 10);
  }

  void startTavelo() {
    TaveloApp::Options o;
    o.session = sway_.environment();
    app_ = std::make_unique<TaveloApp>(o);
    ASSERT_EQ(app_->start(), "");
    ASSERT_TRUE(app_->waitListening(true, 60)) << "tavelo did not listen\n" << app_->tail();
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
  std::vector<SwayOutput> outputs() const {
    return parseOutputs(
        nlohmann::json::parse(sway_.swaymsg({"-r", "-t", "get_outputs"}), nullptr, false));
  }
  // The outputs beside the desktop's own HEADLESS-1.
  std::vector<SwayOutput> created() const {
    std::vector<SwayOutput> out;
    for (const auto& o : outputs()) {
      if (o.name != "HEADLESS-1") out.push_back(o);
    }
    return out;
  }
  // The one created output once it shows `width` x `height` points at
  // `density`.
  std::optional<SwayOutput> settled(int width, int height, int density) {
    std::optional<SwayOutput> found;
    pollUntil(
        [&] {
          auto all = created();
          if (all.size() == 1 && all[0].width == width && all[0].height == height &&
              all[0].modeWidth == density * width && all[0].scale == density) {
            found = all[0];
          }
          return found.has_value();
        },
        60, 50);
    return found;
  }
  std::string wevText() const {
    std::ifstream in(wevOut_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::vector<PointerEvent> wevEvents(const std::string& kind) const {
    std::vector<PointerEvent> out;
    for (const auto& e : parseWev(wevText())) {
      if (e.kind == kind) out.push_back(e);
    }
    return out;
  }

  HeadlessSway sway_;
  std::unique_ptr<TaveloApp> app_;
  // In the test process's own HOME, which goes with it, killed or not.
  std::filesystem::path wevOut_ = std::filesystem::path(std::getenv("HOME")) / "wev.out";
  pid_t wev_ = -1;
};

TEST_F(SwayE2E, AHelloBringsAnOutputPicturesAndTouchesAndAStartAfterQuittingAddsNoOther) {
  startTavelo();
  EXPECT_GE(app_->waitForLog("Tavelo: jendela di wayland", 30), 0) << app_->tail();
  EXPECT_GE(app_->waitForLog("Tavelo: desktop sway di Wayland", 30), 0) << app_->tail();
  auto phone = connectPhone(1080, 2400);
  // The default preset "seimbang" for a 2400x1080 phone: 1600x720 points at
  // double density.
  int mode = app_->waitForLog("Tavelo: mode seimbang 1600x720 -> 0", 60);
  ASSERT_GE(mode, 0) << app_->tail();
  auto output = settled(1600, 720, 2);
  ASSERT_TRUE(output) << "no 3200x1440 output of scale 2";
  EXPECT_EQ(output->x, 1920) << "to the right of the desktop";
  ASSERT_TRUE(phone->waitFor([](const phone::PhoneStatus& s) { return s.decoded >= 1; }, 60))
      << phone->status().lastDecodeError;
  phone::PhoneStatus s = phone->status();
  ASSERT_TRUE(s.config);
  EXPECT_EQ(s.config->width, 2340u);
  EXPECT_EQ(s.config->height, 1054u);
  EXPECT_EQ(s.decodeFailures, 0) << s.lastDecodeError;

  // A Wayland client fills the output; the phone's touches reach it.
  ASSERT_TRUE(phone->sendPointer(0, 0, 0.9f, 0.9f));  // the seat's pointer comes with the first
  ASSERT_NE(sway_.swaymsg({"focus", "output", output->name}).find("true"), std::string::npos);
  wev_ = sway_.spawn({"stdbuf", "-oL", "wev", "-f", "wl_pointer"}, wevOut_.string());
  ASSERT_GT(wev_, 0);
  ASSERT_TRUE(pollUntil(
      [&] {
        phone->sendPointer(0, 0, 0.5f, 0.5f);
        phone->sendPointer(0, 0, 0.51f, 0.5f);
        return !wevEvents("enter").empty();
      },
      60, 50))
      << "the client never saw the pointer\n"
      << wevText();
  int decodedBefore = phone->status().decoded;
  // A tap, a drag, a long press (the right button) and a swipe of two fingers.
  ASSERT_TRUE(phone->sendPointer(1, 0, 0.25f, 0.5f));
  ASSERT_TRUE(phone->sendPointer(2, 0, 0.25f, 0.5f));
  ASSERT_TRUE(phone->sendPointer(1, 0, 0.1f, 0.2f));
  ASSERT_TRUE(phone->sendPointer(0, 0, 0.6f, 0.7f));
  ASSERT_TRUE(phone->sendPointer(2, 0, 0.6f, 0.7f));
  ASSERT_TRUE(phone->sendPointer(1, 1, 0.8f, 0.3f));
  ASSERT_TRUE(phone->sendPointer(2, 1, 0.8f, 0.3f));
  ASSERT_TRUE(phone->sendScroll(0, 120.0f / 720));
  ASSERT_TRUE(pollUntil(
      [&] { return wevEvents("button").size() >= 6 && !wevEvents("axis_discrete").empty(); }, 60,
      50))
      << wevText();
  const int left = 0x110, right = 0x111;
  const std::pair<int, bool> expected[] = {{left, true},  {left, false}, {left, true},
                                           {left, false}, {right, true}, {right, false}};
  // In the client's points: the output is 1600x720 of them.
  const std::pair<double, double> at[] = {{400, 360}, {400, 360},  {160, 144},
                                          {960, 504}, {1280, 216}, {1280, 216}};
  size_t b = 0;
  std::pair<double, double> last{-1, -1};
  for (const auto& e : parseWev(wevText())) {
    if (e.kind == "enter" || e.kind == "motion") last = {e.x, e.y};
    if (e.kind != "button" || b >= 6) continue;
    SCOPED_TRACE(b);
    EXPECT_EQ(e.button, expected[b].first);
    EXPECT_EQ(e.pressed, expected[b].second);
    EXPECT_NEAR(last.first, at[b].first, 1.0);
    EXPECT_NEAR(last.second, at[b].second, 1.0);
    ++b;
  }
  auto clicks = wevEvents("axis_discrete");
  ASSERT_FALSE(clicks.empty());
  EXPECT_EQ(clicks[0].axis, 0);
  EXPECT_EQ(clicks[0].discrete, -2) << "120 of 720 points towards the top: two clicks of 50";
  EXPECT_TRUE(
      phone->waitFor([&](const phone::PhoneStatus& st) { return st.decoded > decodedBefore; }, 60))
      << "the pointer's moves bring new pictures";

  phone.reset();
  EXPECT_EQ(app_->quit(), 0);
  auto parked = created();
  ASSERT_EQ(parked.size(), 1u);
  EXPECT_TRUE(platform::wlroots::isParked(parked[0])) << "out of the way after quitting";

  app_.reset();
  ASSERT_TRUE(pollUntil([] { return !portListening(27183); }, 60, 100));
  startTavelo();
  auto again = connectPhone(1080, 2400);
  EXPECT_GE(app_->waitForLog("Tavelo: memakai lagi output " + output->name, 60), 0) << app_->tail();
  auto reused = settled(1600, 720, 2);
  ASSERT_TRUE(reused) << "the second start's output";
  EXPECT_EQ(reused->name, output->name) << "no second output";
  EXPECT_TRUE(again->waitFor([](const phone::PhoneStatus& st) { return st.decoded >= 1; }, 60));
}

}  // namespace
}  // namespace tavelo::testing
