// The phone page in a real headless Chromium against the real tavelo on a
// headless Xorg: the page is served by tavelo itself, a tap starts it, it
// says hello with the screen in device pixels, decodes the stream with
// WebCodecs and shows it (read back from the browser's own screenshots);
// touches dispatched through DevTools reach an X client on the monitor; a
// frame that does not decode brings a keyframe request and the picture
// back; and the page comes back by itself when tavelo drops it.
#include <QImage>
#include <QJsonArray>
#include <cmath>

#include "E2EFixture.h"
#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/HeadlessChromium.h"
#include "e2e/harness/PageProbe.h"
#include "e2e/harness/XDriver.h"
#include "support/SkipOutsideCI.h"
#include "support/XTestWindow.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace tavelo::testing {
namespace {

constexpr uint16_t kWebPort = 27184;
const std::string kPageUrl = "http://localhost:27184/";

struct Rgb {
  int r = 0, g = 0, b = 0;
};

int distance(const Rgb& a, uint32_t c) {
  return std::max({std::abs(a.r - static_cast<int>(c >> 16)),
                   std::abs(a.g - static_cast<int>((c >> 8) & 0xff)),
                   std::abs(a.b - static_cast<int>(c & 0xff))});
}

// The page in the browser, with the helpers the cases share.
class PhonePage {
 public:
  explicit PhonePage(HeadlessChromium::Options options) : options_(options), browser_(options) {}

  HeadlessChromium& browser() { return browser_; }

  // Opens the page and taps its start screen.
  ::testing::AssertionResult open() {
    auto loaded = load();
    if (!loaded) return loaded;
    tap(options_.width / 2.0, options_.height / 2.0);
    return ::testing::AssertionSuccess();
  }

  // Opens the page and waits for its scripts, without starting it.
  ::testing::AssertionResult load() {
    if (!browser_.ok()) return ::testing::AssertionFailure() << browser_.error();
    if (!browser_.addScriptOnNewDocument(kPageProbe))
      return ::testing::AssertionFailure() << browser_.error();
    if (!browser_.navigate(kPageUrl)) return ::testing::AssertionFailure() << browser_.error();
    if (!pollUntil(
            [&] {
              auto ready = browser_.evaluate("window.__probe.ready === true");
              return ready && ready->toBool();
            },
            10))
      return ::testing::AssertionFailure() << "the page's scripts did not run\n" << console();
    return ::testing::AssertionSuccess();
  }

  void tap(double x, double y) {
    browser_.touch("touchStart", {{x, y}});
    browser_.touch("touchEnd", {});
  }

  // Where the picture lies in the viewport (CSS pixels): left, top, width, height.
  std::optional<std::array<double, 4>> pictureRect() {
    auto v = browser_.evaluate(
        "(() => { const v = document.getElementById('picture');"
        " const b = v.getBoundingClientRect();"
        " if (!v.videoWidth) return null;"
        " const s = Math.min(b.width / v.videoWidth, b.height / v.videoHeight);"
        " const w = v.videoWidth * s, h = v.videoHeight * s;"
        " return [b.left + (b.width - w) / 2, b.top + (b.height - h) / 2, w, h]; })()");
    if (!v || !v->isArray()) return std::nullopt;
    auto a = v->toArray();
    return std::array<double, 4>{a[0].toDouble(), a[1].toDouble(), a[2].toDouble(),
                                 a[3].toDouble()};
  }

  // The mean colour around a point of the picture (fractions of it) in the
  // browser's screenshot; empty when there is no picture yet.
  std::optional<Rgb> colourAt(double nx, double ny) {
    auto rect = pictureRect();
    QImage shot;
    if (!rect || !browser_.screenshot(shot)) return std::nullopt;
    double scale = options_.deviceScale;
    int cx = static_cast<int>(((*rect)[0] + nx * (*rect)[2]) * scale);
    int cy = static_cast<int>(((*rect)[1] + ny * (*rect)[3]) * scale);
    return meanAround(shot, cx, cy);
  }

  static Rgb meanAround(const QImage& image, int cx, int cy) {
    Rgb sum;
    int n = 0;
    for (int y = cy - 3; y <= cy + 3; ++y) {
      for (int x = cx - 3; x <= cx + 3; ++x) {
        if (x < 0 || y < 0 || x >= image.width() || y >= image.height()) continue;
        QRgb p = image.pixel(x, y);
        sum.r += qRed(p);
        sum.g += qGreen(p);
        sum.b += qBlue(p);
        ++n;
      }
    }
    if (n > 0) sum = {sum.r / n, sum.g / n, sum.b / n};
    return sum;
  }

  // Waits until the picture shows `left` and `right` in its two halves.
  bool waitForHalves(uint32_t left, uint32_t right, double timeoutSeconds, std::string* seen) {
    return pollUntil(
        [&] {
          auto l = colourAt(0.25, 0.5);
          auto r = colourAt(0.75, 0.5);
          if (!l || !r) return false;
          *seen = std::to_string(l->r) + "," + std::to_string(l->g) + "," + std::to_string(l->b) +
                  " | " + std::to_string(r->r) + "," + std::to_string(r->g) + "," +
                  std::to_string(r->b);
          return distance(*l, left) <= 24 && distance(*r, right) <= 24;
        },
        timeoutSeconds, 50);
  }

  // What the page says over the picture (its message line).
  std::string message() {
    auto v = browser_.evaluate("document.getElementById('message').textContent");
    return v ? v->toString().toStdString() : std::string();
  }
  int picturesOutput() {
    auto v = browser_.evaluate("window.__probe.outputCount");
    return v ? v->toInt() : -1;
  }

  std::vector<int> sentTypes() {
    std::vector<int> out;
    auto v = browser_.evaluate("window.__probe.sent");
    if (v && v->isArray()) {
      for (const auto& t : v->toArray()) out.push_back(t.toInt());
    }
    return out;
  }

  std::string console() {
    std::string out;
    for (const auto& l : browser_.consoleLines()) out += "  page: " + l + "\n";
    return out;
  }

 private:
  HeadlessChromium::Options options_;
  HeadlessChromium browser_;
};

class BrowserE2E : public TaveloE2E {
 protected:
  void SetUp() override {
    TaveloE2E::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    const std::string reason = HeadlessChromium::skipReason();
    if (!reason.empty()) TAVELO_SKIP_OUTSIDE_CI() << "needs Chromium: " << reason;
    ASSERT_TRUE(pollUntil([] { return !portListening(kWebPort); }, 60, 100))
        << "another program keeps 127.0.0.1:27184";
  }
  void startWithPage() {
    startTavelo();
    ASSERT_TRUE(pollUntil([] { return portListening(kWebPort); }, 10))
        << "tavelo did not listen on 27184\n"
        << app().tail();
  }
  // A phone of 2340x1080 device pixels, in landscape, the whole screen visible.
  static HeadlessChromium::Options phone() { return {}; }
};

TEST_F(BrowserE2E, ThePageShowsTheMonitorsColours) {
  startWithPage();
  PhonePage page(phone());
  ASSERT_TRUE(page.open());
  EXPECT_GE(app().waitForLog("Tavelo: HP tersambung", 10), 0) << page.console();
  EXPECT_GE(app().waitForLog("Tavelo: HP v1 layar 2340x1080", 10), 0) << page.console();
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x000000);
  ASSERT_TRUE(window.ok()) << window.error();
  const std::pair<uint32_t, uint32_t> cases[] = {
      {0xff0000, 0x0000ff}, {0x00ff00, 0xffffff}, {0x808080, 0x202020}, {0xffff00, 0x00ffff}};
  for (auto [left, right] : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << left << " | " << right);
    window.fillRect(0, 0, monitor->width / 2, monitor->height, left);
    window.fillRect(monitor->width / 2, 0, monitor->width - monitor->width / 2, monitor->height,
                    right);
    std::string seen;
    EXPECT_TRUE(page.waitForHalves(left, right, 10, &seen)) << "last seen " << seen << "\n"
                                                            << page.console();
  }
  // Every frame is acknowledged: the pump is never starved.
  auto sent = page.sentTypes();
  EXPECT_GT(std::count(sent.begin(), sent.end(), 11), 4);
  EXPECT_EQ(sent.front(), 10) << "the hello comes first";

  // With TAVELO_PAGE_SCREENSHOT=file.png, what the page shows of a clock on
  // the monitor is saved there (the README's picture).
  if (const char* path = getenv("TAVELO_PAGE_SCREENSHOT")) {
    window.fill(0x2b3a4a);
    ChildProcess::Options o;
    o.env = {{"DISPLAY", xorg().display()}};
    std::string geometry = "700x200+" + std::to_string(monitor->x + monitor->width / 2 - 350) +
                           "+" + std::to_string(monitor->y + monitor->height / 2 - 100);
    ChildProcess clock({"xclock", "-digital", "-strftime", "%H:%M:%S", "-update", "1", "-geometry",
                        geometry, "-face", "DejaVu Sans-96", "-bg", "#f4f1e8", "-fg", "#203040"},
                       o);
    ChildProcess eyes(
        {"xeyes", "-geometry",
         "300x200+" + std::to_string(monitor->x + 40) + "+" + std::to_string(monitor->y + 40)},
        o);
    // Taken once the clock's light face shows in the middle of the page.
    QImage shot;
    EXPECT_TRUE(pollUntil(
        [&] {
          if (!page.browser().screenshot(shot) || shot.isNull()) return false;
          QColor c = shot.pixelColor(shot.width() / 2, shot.height() / 2);
          return c.red() > 200 && c.green() > 200;
        },
        10, 200));
    ASSERT_FALSE(shot.isNull());
    EXPECT_TRUE(shot.save(QString::fromUtf8(path), "PNG"));
  }
}

// Touches in a page whose visible area is less tall than the phone's
// screen: the picture is letterboxed (bars left and right) and touches are
// mapped to the picture, not to the page.
// A phone without the app: the bridge reverses the browser's port too and
// opens the page in the phone's browser; the page it opens streams.
TEST_F(BrowserE2E, APhoneWithoutTheAppIsGivenThePage) {
  app_ =
      std::make_unique<TaveloApp>(TaveloApp::Options{xorg().display(), {}, {"WEB1\tdevice"}, ""});
  app().setAppInstalled(false);
  ASSERT_EQ(app().start(), "");
  ASSERT_TRUE(pollUntil([] { return portListening(kWebPort); }, 20)) << app().tail();
  const std::string open =
      "-s WEB1 shell am start -a android.intent.action.VIEW -d http://localhost:27184/";
  ASSERT_TRUE(app().waitForAdbCall(open, 1, 10)) << app().tail();
  EXPECT_TRUE(app().waitForAdbCall("-s WEB1 reverse tcp:27184 tcp:27184", 1, 5));
  EXPECT_TRUE(app().waitForAdbCall("-s WEB1 reverse tcp:27183 tcp:27183", 1, 5));
  EXPECT_EQ(app().countLog("Tavelo: HP WEB1 tanpa aplikasi, membuka http://localhost:27184/ di "
                           "browser"),
            1);
  for (const auto& call : app().adbCalls())
    EXPECT_EQ(call.find(" am start -n "), std::string::npos) << "no app to launch: " << call;

  PhonePage page(phone());
  ASSERT_TRUE(page.open());
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0xff8000);
  ASSERT_TRUE(window.ok()) << window.error();
  std::string seen;
  EXPECT_TRUE(page.waitForHalves(0xff8000, 0xff8000, 10, &seen)) << "last seen " << seen;
}

TEST_F(BrowserE2E, TouchesOnThePictureReachAWindowOnTheMonitor) {
  startWithPage();
  HeadlessChromium::Options letterboxed;
  letterboxed.height = 300;
  PhonePage page(letterboxed);
  ASSERT_TRUE(page.open());
  EXPECT_GE(app().waitForLog("Tavelo: HP v1 layar 2340x1080", 10), 0) << page.console();
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0xffffff);
  ASSERT_TRUE(window.ok()) << window.error();
  std::optional<std::array<double, 4>> rect;
  ASSERT_TRUE(pollUntil([&] { return (rect = page.pictureRect()).has_value(); }, 10));
  const auto [left, top, width, height] = *rect;
  EXPECT_NEAR(width, 300 * 2340.0 / 1080.0, 1);
  EXPECT_NEAR(left, (780 - width) / 2, 1);
  // The bars are black, the picture is the window's white.
  std::string seen;
  ASSERT_TRUE(pollUntil(
      [&] {
        auto bar = page.colourAt(-left / width / 2, 0.5);
        auto inside = page.colourAt(0.5, 0.5);
        return bar && inside && distance(*bar, 0x000000) < 16 && distance(*inside, 0xffffff) < 24;
      },
      10));

  auto at = [&](double nx, double ny) {
    return std::pair<double, double>{left + nx * width, top + ny * height};
  };
  using Type = XTestWindow::Event::Type;
  struct Expected {
    Type type;
    int button;
    double nx, ny;
  };
  struct Case {
    const char* name;
    std::function<void()> play;
    std::vector<Expected> clicks;  // presses and releases, in order
  };
  auto sleepFor = [](double s) { usleep(static_cast<useconds_t>(s * 1e6)); };
  HeadlessChromium& b = page.browser();
  const Case cases[] = {
      {"tap",
       [&] {
         b.touch("touchStart", {at(0.3, 0.4)});
         sleepFor(0.05);
         b.touch("touchEnd", {});
       },
       {{Type::press, 1, 0.3, 0.4}, {Type::release, 1, 0.3, 0.4}}},
      {"tap in the letterbox bar",
       [&] {
         b.touch("touchStart", {{left / 2, top + 0.5 * height}});
         b.touch("touchEnd", {});
       },
       {{Type::press, 1, 0.0, 0.5}, {Type::release, 1, 0.0, 0.5}}},
      {"drag",
       [&] {
         b.touch("touchStart", {at(0.2, 0.2)});
         for (int i = 1; i <= 10; ++i) {
           sleepFor(0.016);
           b.touch("touchMove", {at(0.2 + 0.05 * i, 0.2 + 0.06 * i)});
         }
         b.touch("touchEnd", {});
       },
       {{Type::press, 1, 0.2, 0.2}, {Type::release, 1, 0.7, 0.8}}},
      {"long press",
       [&] {
         b.touch("touchStart", {at(0.5, 0.3)});
         sleepFor(0.7);
         b.touch("touchEnd", {});
       },
       {{Type::press, 3, 0.5, 0.3}, {Type::release, 3, 0.5, 0.3}}},
      // Fingers moving down scroll the content down: the wheel turns up.
      {"two-finger scroll",
       [&] {
         b.touch("touchStart", {at(0.35, 0.3), at(0.45, 0.3)});
         for (int i = 1; i <= 10; ++i) {
           sleepFor(0.016);
           b.touch("touchMove", {at(0.35, 0.3 + 0.04 * i), at(0.45, 0.3 + 0.04 * i)});
         }
         b.touch("touchEnd", {});
       },
       {{Type::press, 4, 0.4, 0.3}, {Type::release, 4, 0.4, 0.3}}},
  };
  auto clicksOf = [](const std::vector<XTestWindow::Event>& events) {
    std::vector<XTestWindow::Event> out;
    for (const auto& e : events) {
      if (e.type != Type::motion) out.push_back(e);
    }
    return out;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window.drain();
    window.clear();
    c.play();
    bool scroll = c.clicks[0].button >= 4;
    window.waitFor([&](const auto& events) { return clicksOf(events).size() >= c.clicks.size(); },
                   5);
    window.waitFor([](const auto&) { return false; }, 0.3);  // nothing more follows
    auto clicks = clicksOf(window.events());
    if (scroll) {
      ASSERT_GE(clicks.size(), 2u);
      ASSERT_EQ(clicks.size() % 2, 0u);
    } else {
      ASSERT_EQ(clicks.size(), c.clicks.size());
    }
    for (size_t i = 0; i < clicks.size(); ++i) {
      const auto& want = c.clicks[scroll ? i % 2 : i];
      EXPECT_EQ(clicks[i].type, want.type) << i;
      EXPECT_EQ(clicks[i].button, want.button) << i;
      double x = monitor->x + std::min(want.nx, 0.9999) * monitor->width;
      double y = monitor->y + std::min(want.ny, 0.9999) * monitor->height;
      EXPECT_NEAR(clicks[i].rootX, x, 1.5) << i;
      EXPECT_NEAR(clicks[i].rootY, y, 1.5) << i;
    }
    if (c.clicks[0].button == 1 && c.clicks.back().nx != c.clicks[0].nx) {
      bool heldMotion = false;
      for (const auto& e : window.events())
        heldMotion = heldMotion || (e.type == Type::motion && (e.state & 0x100));
      EXPECT_TRUE(heldMotion) << "the drag moves with the button held";
    }
  }
}

TEST_F(BrowserE2E, AFrameThatDoesNotDecodeBringsAKeyframeAndThePictureBack) {
  startWithPage();
  PhonePage page(phone());
  ASSERT_TRUE(page.open());
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x000000);
  ASSERT_TRUE(window.ok()) << window.error();
  std::string seen;
  window.fill(0x0000ff);
  ASSERT_TRUE(page.waitForHalves(0x0000ff, 0x0000ff, 10, &seen)) << seen;
  auto before = page.sentTypes();
  EXPECT_EQ(std::count(before.begin(), before.end(), 12), 0) << "no request while all decodes";

  ASSERT_TRUE(page.browser().evaluate("window.__probe.spoil = 1"));
  window.fill(0xff0000);
  ASSERT_TRUE(pollUntil(
      [&] {
        auto n = page.browser().evaluate("window.__probe.spoiled");
        return n && n->toInt() == 1;
      },
      10));
  window.fill(0x00ff00);
  EXPECT_TRUE(page.waitForHalves(0x00ff00, 0x00ff00, 10, &seen)) << "last seen " << seen << "\n"
                                                                 << page.console();
  auto after = page.sentTypes();
  EXPECT_GE(std::count(after.begin(), after.end(), 12), 1) << page.console();
}

TEST_F(BrowserE2E, ThePageComesBackByItselfWhenTaveloDropsIt) {
  startWithPage();
  PhonePage page(phone());
  ASSERT_TRUE(page.open());
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  {
    XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                       0xff00ff);
    ASSERT_TRUE(window.ok()) << window.error();
    std::string seen;
    ASSERT_TRUE(page.waitForHalves(0xff00ff, 0xff00ff, 10, &seen)) << seen;
  }
  // Tavelo goes away and comes back; nobody touches the page.
  EXPECT_EQ(app().quit(), 0);
  ASSERT_TRUE(waitNoMonitor());
  startWithPage();
  EXPECT_GE(app().waitForLog("Tavelo: HP v1 layar 2340x1080", 15), 0) << page.console();
  monitor = settledMonitor();
  ASSERT_TRUE(monitor);
  XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x00ffff);
  ASSERT_TRUE(window.ok()) << window.error();
  std::string seen;
  EXPECT_TRUE(page.waitForHalves(0x00ffff, 0x00ffff, 10, &seen)) << "last seen " << seen << "\n"
                                                                 << page.console();
  auto sent = page.sentTypes();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 10), 2) << "one hello per connection";
}

TEST_F(BrowserE2E, TwoPagesDoNotTakeTaveloFromEachOtherAndATapTakesItBackOnce) {
  startWithPage();
  PhonePage first(phone());
  ASSERT_TRUE(first.open());
  ASSERT_TRUE(settledMonitor());
  ASSERT_TRUE(pollUntil([&] { return first.picturesOutput() > 0; }, 15)) << first.console();
  const std::string inUse = "Tavelo sedang dipakai di perangkat lain";

  PhonePage second(phone());
  ASSERT_TRUE(second.open());
  ASSERT_TRUE(pollUntil([&] { return app().countLog("Tavelo: HP tersambung") >= 2; }, 10))
      << app().tail();
  ASSERT_TRUE(pollUntil([&] { return second.picturesOutput() > 0; }, 10)) << second.console();
  auto monitorsMade = [&] {
    int n = 0;
    for (const auto& m : app().logMessages())
      n += m.rfind("Tavelo: monitor virtual dibuat", 0) == 0;
    return n;
  };
  const int monitors = monitorsMade();
  // Ten seconds in which neither takes the link from the other.
  std::this_thread::sleep_for(std::chrono::seconds(10));
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), 2) << "the link went back and forth";
  EXPECT_EQ(app().countLog("Tavelo: bentuk layar berubah, monitor dibuat ulang"), 0);
  EXPECT_EQ(monitorsMade(), monitors);
  const int shown = second.picturesOutput();
  {
    auto monitor = settledMonitor();
    ASSERT_TRUE(monitor);
    XTestWindow window(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                       0x00ff00);
    std::string seen;
    EXPECT_TRUE(second.waitForHalves(0x00ff00, 0x00ff00, 10, &seen)) << seen;
  }
  EXPECT_GT(second.picturesOutput(), shown) << "the second page shows the picture";
  EXPECT_EQ(first.message().rfind(inUse, 0), 0u) << first.message();

  // A tap on the first takes it back, once; now the second waits for its tap.
  first.tap(100, 100);
  ASSERT_TRUE(pollUntil([&] { return app().countLog("Tavelo: HP tersambung") >= 3; }, 10))
      << first.console();
  ASSERT_TRUE(pollUntil([&] { return second.message().rfind(inUse, 0) == 0; }, 10))
      << second.message();
  std::this_thread::sleep_for(std::chrono::seconds(5));
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), 3);
  EXPECT_TRUE(pollUntil([&] { return first.message().empty(); }, 5)) << first.message();
  auto sent = first.sentTypes();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 10), 2) << "one hello per connection";
}

// A connection to 127.0.0.1:27184 that holds a place of the page's server
// without a request that ends: after one whole request (and its reply),
// either nothing more (kept alive) or the start of a request that never
// ends (half-open).
class PlaceHolder {
 public:
  PlaceHolder(bool halfOpen) : halfOpen_(halfOpen) { reopen(); }
  ~PlaceHolder() {
    if (fd_ >= 0) ::close(fd_);
  }
  // Opens again when the server closed it.
  void keep() {
    pollfd p{fd_, POLLIN, 0};
    if (fd_ >= 0 && ::poll(&p, 1, 0) == 0) return;
    char buffer[4096];
    if (fd_ >= 0 && ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) return;
    reopen();
  }

 private:
  void reopen() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(27184);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
    const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
    if (::write(fd_, request.data(), request.size()) < 0) return;
    pollfd p{fd_, POLLIN, 0};
    char buffer[8192];
    if (::poll(&p, 1, 500) > 0) {
      ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      (void)n;
    }
    if (halfOpen_) {
      const std::string start = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
      if (::write(fd_, start.data(), start.size()) < 0) return;
    }
  }
  bool halfOpen_;
  int fd_ = -1;
};

TEST_F(BrowserE2E, IdleConnectionsAndAnotherSitesRequestsDoNotKeepThePagesHandshakeOut) {
  startWithPage();
  // Another site open in the desktop's browser asks our port every 2 s.
  HeadlessChromium other(phone());
  ASSERT_TRUE(other.ok()) << other.error();
  ASSERT_TRUE(
      other.navigate("data:text/html,<script>setInterval(() => fetch('http://localhost:27184/', "
                     "{mode: 'no-cors'}).catch(() => {}), 2000)</script>"))
      << other.error();
  // And 16 half-open requests and 16 idle kept-alive connections, held.
  std::atomic<bool> holding{true};
  std::thread holder([&] {
    std::vector<std::unique_ptr<PlaceHolder>> places;
    for (int i = 0; i < 16; ++i) places.push_back(std::make_unique<PlaceHolder>(true));
    for (int i = 0; i < 16; ++i) places.push_back(std::make_unique<PlaceHolder>(false));
    while (holding) {
      for (auto& p : places) p->keep();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  std::this_thread::sleep_for(std::chrono::seconds(3));

  // The page's own origin opens its WebSocket, 20 times.
  PhonePage page(phone());
  ASSERT_TRUE(page.load());
  int within = 0;
  double slowest = 0;
  // What each handshake that missed answered: -1 an error, -2 no answer in
  // 1.5 s, -3 the page itself did not answer; else its time in ms.
  std::string missed;
  for (int i = 0; i < 20; ++i) {
    auto ms = page.browser().evaluate(
        "new Promise((resolve) => { const t0 = performance.now();"
        " const ws = new WebSocket('ws://localhost:27184/ws');"
        " ws.onopen = () => { resolve(performance.now() - t0); ws.close(); };"
        " ws.onerror = () => resolve(-1);"
        " setTimeout(() => resolve(-2), 1500); })",
        5);
    double v = ms ? ms->toDouble() : -3;
    if (v >= 0) slowest = std::max(slowest, v);
    within += v >= 0 && v < 1000;
    if (!(v >= 0 && v < 1000)) missed += " #" + std::to_string(i) + ": " + std::to_string(v);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  holding = false;
  holder.join();
  std::printf("page handshakes within 1 s: %d of 20, slowest %.0f ms\n", within, slowest);
  EXPECT_EQ(within, 20) << "missed:" << missed << "\n" << app().tail();
}

TEST_F(BrowserE2E, OneTapStartsThePageOnceEvenWhenItIsBothAClickAndATouch) {
  startWithPage();
  PhonePage page(phone());
  ASSERT_TRUE(page.load());
  // A browser that gives the tap as both a touchend and a click.
  ASSERT_TRUE(page.browser().evaluate(
      "(() => { const s = document.getElementById('start');"
      " s.dispatchEvent(new TouchEvent('touchend', {bubbles: true, cancelable: true}));"
      " s.dispatchEvent(new MouseEvent('click', {bubbles: true})); return true; })()"));
  ASSERT_GE(app().waitForLog("Tavelo: HP v1 layar 2340x1080", 10), 0) << page.console();
  ASSERT_TRUE(pollUntil([&] { return page.picturesOutput() > 0; }, 10)) << page.console();
  auto sent = page.sentTypes();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), 10), 1) << "one start, one hello";
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), 1);
}

TEST_F(BrowserE2E, WhereThePageCannotPlayItOffersNoStart) {
  startWithPage();
  PhonePage page(phone());
  // A browser without WebCodecs.
  ASSERT_TRUE(page.browser().addScriptOnNewDocument(kPageProbe));
  ASSERT_TRUE(page.browser().addScriptOnNewDocument("delete window.VideoDecoder;"));
  ASSERT_TRUE(page.browser().navigate(kPageUrl));
  ASSERT_TRUE(pollUntil(
      [&] {
        auto ready = page.browser().evaluate("window.__probe.ready === true");
        return ready && ready->toBool();
      },
      10));
  auto tapHidden = page.browser().evaluate("document.querySelector('#start .tap').hidden");
  ASSERT_TRUE(tapHidden);
  EXPECT_TRUE(tapHidden->toBool()) << "a start button that could do nothing";
  auto status = page.browser().evaluate("document.getElementById('status').textContent");
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->toString().isEmpty()) << "it says what to do instead";
  page.tap(100, 100);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_EQ(app().countLog("Tavelo: HP tersambung"), 0);
}

TEST_F(BrowserE2E, APausedTaveloIsSaidSoOnThePageWhichComesBackOnResume) {
  startWithPage();
  PhonePage page(phone());
  ASSERT_TRUE(page.open());
  ASSERT_TRUE(pollUntil([&] { return page.picturesOutput() > 0; }, 15)) << page.console();
  // The window's pause button, red while running, blue-grey while paused.
  XDriver driver(xorg().display());
  ASSERT_TRUE(driver.ok());
  auto button = driver.settledColour("Tavelo", 0xff3b30, 24, 10);
  ASSERT_TRUE(button) << "no red pause button in the window";
  ASSERT_TRUE(driver.click(button->first, button->second));
  ASSERT_GE(app().waitForLog("Tavelo: dihentikan pengguna", 10), 0);
  const std::string paused = "Tavelo sedang dijeda";
  EXPECT_TRUE(pollUntil([&] { return page.message().rfind(paused, 0) == 0; }, 10))
      << page.message();
  // It keeps saying so while Tavelo stays paused, asking again now and then.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(page.message().rfind(paused, 0), 0u) << page.message();

  button = driver.settledColour("Tavelo", 0x308cc6, 30, 10);
  ASSERT_TRUE(button) << "the pause button does not show its paused look";
  const int before = page.picturesOutput();
  ASSERT_TRUE(driver.click(button->first, button->second));
  ASSERT_GE(app().waitForLog("Tavelo: dimulai lagi", 10), 0);
  // Nobody taps: the page comes back by itself.
  EXPECT_TRUE(pollUntil([&] { return page.picturesOutput() > before; }, 15)) << page.console();
  EXPECT_TRUE(pollUntil([&] { return page.message().empty(); }, 5)) << page.message();
}

}  // namespace
}  // namespace tavelo::testing
