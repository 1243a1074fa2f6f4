// The real tavelo with the phone stand-in over real TCP on a headless Xorg:
// hello to picture, colours drawn on the virtual monitor arriving decoded,
// touches arriving at an X client on the monitor as the matching X events,
// and keyframe requests.
#include <cmath>

#include "E2EFixture.h"
#include "phone/lib/TouchScript.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

using phone::PhoneStatus;
using phone::Picture;
using phone::Rgb;

Rgb rgbOf(uint32_t c) {
  return {static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xff), static_cast<int>(c & 0xff)};
}

std::vector<phone::Gesture> script(const std::string& text) {
  std::string error;
  auto s = phone::parseScript(text, &error);
  EXPECT_TRUE(s) << error;
  return s.value_or(std::vector<phone::Gesture>{});
}

// Where a touch at (nx, ny) lands on the monitor.
std::pair<double, double> mapped(const XMonitor& m, double nx, double ny) {
  return {m.x + std::min(nx, 0.9999) * m.width, m.y + std::min(ny, 0.9999) * m.height};
}

// Reads the window's events until none has come for half a second (bounded).
void quiet(XTestWindow& window) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    const size_t seen = window.events().size();
    if (!window.waitFor([seen](const auto& events) { return events.size() > seen; }, 0.5)) return;
  }
}

TEST_F(TaveloE2E, AHelloBringsTheMonitorTheStreamAndAClick) {
  startTavelo();
  auto phone = connectPhone(1080, 2400);
  EXPECT_GE(app().waitForLog("Tavelo: HP tersambung", 10), 0);
  EXPECT_GE(app().waitForLog("Tavelo: HP v3 layar 1080x2400", 10), 0);
  EXPECT_GE(app().waitForLog("Tavelo: ukuran video 2340x1054", 10), 0);
  EXPECT_GE(app().waitForLog("Tavelo: monitor virtual dibuat, id ", 15), 0);
  EXPECT_GE(app().waitForLog("Tavelo: tangkapan berjalan", 15), 0);

  ASSERT_TRUE(waitDecoded(*phone, 1)) << phone->status().lastDecodeError;
  PhoneStatus s = phone->status();
  ASSERT_TRUE(s.config);
  EXPECT_EQ(s.config->width, 2340u);
  EXPECT_EQ(s.config->height, 1054u);
  EXPECT_FALSE(s.config->sps.empty());
  EXPECT_FALSE(s.config->pps.empty());
  EXPECT_TRUE(s.firstFrameKeyframe);
  EXPECT_EQ(s.framesBeforeConfig, 0);
  EXPECT_EQ(s.decodeFailures, 0) << s.lastDecodeError;
  Picture picture;
  ASSERT_TRUE(phone->latestPicture(picture));
  EXPECT_EQ(picture.width, 2340);
  EXPECT_EQ(picture.height, 1054);

  // The monitor is in RandR's list with the phone's shape (long side first).
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  EXPECT_NEAR(static_cast<double>(monitor->width) / monitor->height, 2400.0 / 1080.0, 0.02);
  EXPECT_GE(monitor->x, 1920) << "the monitor lies right of the first one";

  // Acknowledged frames keep the stream going: a change brings more frames.
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x000000);
  ASSERT_TRUE(window.ok()) << window.error();
  int before = phone->status().decoded;
  window.fill(0xff0000);
  EXPECT_TRUE(phone->waitForPicture(
      [](const Picture& p) {
        return phone::colourDistance(p.meanRgb(p.width / 2, p.height / 2, 2), rgbOf(0xff0000)) < 32;
      },
      10));
  EXPECT_GT(phone->status().decoded, before);
  EXPECT_GT(phone->status().acknowledgements, 0);

  // A tap makes the X client on the monitor see a click at the mapped point.
  ASSERT_TRUE(phone->play(script("tap 0.25 0.5")));
  ASSERT_TRUE(window.waitFor(
      [](const auto& events) {
        int n = 0;
        for (const auto& e : events) n += e.type != XTestWindow::Event::Type::motion;
        return n >= 2;
      },
      5));
  auto [px, py] = mapped(*monitor, 0.25, 0.5);
  std::vector<XTestWindow::Event> clicks;
  for (const auto& e : window.events()) {
    if (e.type != XTestWindow::Event::Type::motion) clicks.push_back(e);
  }
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].type, XTestWindow::Event::Type::press);
  EXPECT_EQ(clicks[1].type, XTestWindow::Event::Type::release);
  for (const auto& e : clicks) {
    EXPECT_EQ(e.button, 1);
    EXPECT_NEAR(e.rootX, px, 1.5);
    EXPECT_NEAR(e.rootY, py, 1.5);
  }
}

TEST_F(TaveloE2E, ColoursDrawnOnTheMonitorArriveDecoded) {
  startTavelo();
  auto phone = connectPhone(2340, 1080);
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x000000);
  ASSERT_TRUE(window.ok()) << window.error();
  // Left and right halves in different colours, so that the picture must also
  // put them in the right places.
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xff0000, 0x0000ff}, {0x00ff00, 0xffffff}, {0x808080, 0x202020}, {0xffff00, 0x00ffff}};
  for (auto [left, right] : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << left << " | " << right);
    window.fillRect(0, 0, monitor->width / 2, monitor->height, left);
    window.fillRect(monitor->width / 2, 0, monitor->width - monitor->width / 2, monitor->height,
                    right);
    Rgb seenLeft, seenRight;
    bool arrived = phone->waitForPicture(
        [&](const Picture& p) {
          seenLeft = p.meanRgb(p.width / 4, p.height / 2, 3);
          seenRight = p.meanRgb(p.width * 3 / 4, p.height / 2, 3);
          return phone::colourDistance(seenLeft, rgbOf(left)) <= 24 &&
                 phone::colourDistance(seenRight, rgbOf(right)) <= 24;
        },
        10);
    EXPECT_TRUE(arrived) << "last seen left " << seenLeft.r << "," << seenLeft.g << ","
                         << seenLeft.b << " right " << seenRight.r << "," << seenRight.g << ","
                         << seenRight.b;
  }
  EXPECT_EQ(phone->status().decodeFailures, 0);
}

TEST_F(TaveloE2E, TouchesReachAWindowOnTheMonitorAsXEvents) {
  startTavelo();
  auto phone = connectPhone(1080, 2340);
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x303030);
  ASSERT_TRUE(window.ok()) << window.error();

  using Type = XTestWindow::Event::Type;
  struct Expected {
    Type type;
    int button;
    double nx, ny;
  };
  struct Case {
    const char* script;
    std::vector<Expected> clicks;  // presses and releases, in order
    bool dragMotion = false;       // a motion with the left button held in between
  };
  const Case cases[] = {
      {"tap 0.3 0.4", {{Type::press, 1, 0.3, 0.4}, {Type::release, 1, 0.3, 0.4}}},
      {"doubletap 0.6 0.6",
       {{Type::press, 1, 0.6, 0.6},
        {Type::release, 1, 0.6, 0.6},
        {Type::press, 1, 0.6, 0.6},
        {Type::release, 1, 0.6, 0.6}}},
      {"drag 0.2 0.2 0.7 0.8", {{Type::press, 1, 0.2, 0.2}, {Type::release, 1, 0.7, 0.8}}, true},
      {"longpress 0.5 0.3", {{Type::press, 3, 0.5, 0.3}, {Type::release, 3, 0.5, 0.3}}},
      // Fingers moving down scroll the content down: the wheel turns up.
      {"scroll 0.4 0.5 0 0.3", {{Type::press, 4, 0.4, 0.5}, {Type::release, 4, 0.4, 0.5}}},
      {"scroll 0.4 0.5 0 -0.3", {{Type::press, 5, 0.4, 0.5}, {Type::release, 5, 0.4, 0.5}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    window.drain();
    window.clear();
    ASSERT_TRUE(phone->play(script(c.script)));
    bool scroll = c.clicks[0].button >= 4;
    auto clicksOf = [](const std::vector<XTestWindow::Event>& events) {
      std::vector<XTestWindow::Event> out;
      for (const auto& e : events) {
        if (e.type != Type::motion) out.push_back(e);
      }
      return out;
    };
    // A scroll turns the wheel any number of clicks; the others make exactly theirs.
    window.waitFor([&](const auto& events) { return clicksOf(events).size() >= c.clicks.size(); },
                   5);
    // A scroll's clicks come as the packets of its gesture are handled: the
    // turn is over once none has come for a while. Clicks still on their way
    // would count for the next case.
    if (scroll) quiet(window);
    auto clicks = clicksOf(window.events());
    if (scroll) {
      ASSERT_GE(clicks.size(), 2u);
      ASSERT_EQ(clicks.size() % 2, 0u);
      for (size_t i = 0; i < clicks.size(); ++i) {
        const auto& want = c.clicks[i % 2];
        EXPECT_EQ(clicks[i].type, want.type);
        EXPECT_EQ(clicks[i].button, want.button);
        auto [x, y] = mapped(*monitor, want.nx, want.ny);
        EXPECT_NEAR(clicks[i].rootX, x, 1.5);
        EXPECT_NEAR(clicks[i].rootY, y, 1.5);
      }
      continue;
    }
    ASSERT_EQ(clicks.size(), c.clicks.size());
    for (size_t i = 0; i < clicks.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(clicks[i].type, c.clicks[i].type);
      EXPECT_EQ(clicks[i].button, c.clicks[i].button);
      auto [x, y] = mapped(*monitor, c.clicks[i].nx, c.clicks[i].ny);
      EXPECT_NEAR(clicks[i].rootX, x, 1.5);
      EXPECT_NEAR(clicks[i].rootY, y, 1.5);
    }
    if (c.dragMotion) {
      bool held = false;
      for (const auto& e : window.events()) {
        held |= e.type == Type::motion && (e.state & 0x100) != 0;
      }
      EXPECT_TRUE(held) << "no motion with the left button held";
    }
  }
}

TEST_F(TaveloE2E, AKeyframeRequestBringsAKeyframe) {
  startTavelo();
  auto phone = connectPhone(2340, 1080);
  ASSERT_TRUE(waitDecoded(*phone, 1));
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x102030);
  ASSERT_TRUE(window.ok());
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    // Let the stream settle into P-frames first.
    window.fill(round % 2 ? 0x405060 : 0x604020);
    ASSERT_TRUE(
        phone->waitFor([](const PhoneStatus& s) { return s.framePackets > s.keyframes; }, 10));
    int keyframes = phone->status().keyframes;
    ASSERT_TRUE(phone->sendKeyframeRequest());
    EXPECT_TRUE(
        phone->waitFor([keyframes](const PhoneStatus& s) { return s.keyframes > keyframes; }, 5))
        << "no keyframe after the request";
  }
  EXPECT_EQ(phone->status().decodeFailures, 0);
}

// A second hello of the same shape but another size, sent at the moments a
// capture start is most likely under way: at once, and as soon as the preset
// application starts capture again. Each time the pictures that follow are of
// the new size and decode, with no frame refused by the encoder.
TEST_F(TaveloE2E, AHelloThatChangesTheSizeWhileCaptureStartsGivesPicturesOfTheNewSize) {
  struct When {
    const char* name;
    const char* afterLine;  // nullptr: right after the first hello
  };
  const When rows[] = {{"right after the first hello", nullptr},
                       {"as the preset application restarts capture", "Tavelo: mode seimbang "}};
  for (const auto& when : rows) {
    SCOPED_TRACE(when.name);
    startTavelo();
    auto phone = connectPhone(1080, 2400);
    if (when.afterLine) {
      ASSERT_GE(app().waitForLog(when.afterLine, 15), 0);
    }
    ASSERT_TRUE(phone->sendHello(3, 720, 1600));
    EXPECT_GE(app().waitForLog("Tavelo: ukuran video 1600x720", 10), 0);
    EXPECT_TRUE(phone->waitForPicture(
        [](const Picture& p) { return p.width == 1600 && p.height == 720; }, 15))
        << phone->status().lastDecodeError;
    int decoded = phone->status().decoded;
    // And it stays there: later pictures are of the new size too.
    auto monitor = settledMonitor();
    ASSERT_TRUE(monitor);
    XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                       0x3050a0);
    ASSERT_TRUE(window.ok()) << window.error();
    ASSERT_TRUE(
        phone->waitFor([decoded](const PhoneStatus& s) { return s.decoded > decoded; }, 10));
    Picture picture;
    ASSERT_TRUE(phone->latestPicture(picture));
    EXPECT_EQ(picture.width, 1600);
    EXPECT_EQ(picture.height, 720);
    EXPECT_EQ(phone->status().decodeFailures, 0) << phone->status().lastDecodeError;
    EXPECT_LT(app().waitForLog("Tavelo: encode gagal", 0), 0) << "a frame the encoder refused";
    phone->close();
    EXPECT_EQ(app().quit(), 0);
  }
}

}  // namespace
}  // namespace tavelo::testing
