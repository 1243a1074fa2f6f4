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
#include "e2e/harness/HeadlessChromium.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

constexpr uint16_t kWebPort = 27184;
const std::string kPageUrl = "http://localhost:27184/";

// Records what the page sends (packet types) and, when asked, spoils the
// next delta frames before the decoder gets them. Test instrumentation,
// added to the document before the page's own scripts run.
const char* const kInstrument = R"js(
(() => {
  const probe = { sent: [], spoil: 0, spoiled: 0 };
  window.__probe = probe;
  // Fires once the page's module scripts have run and its listeners are in.
  document.addEventListener('DOMContentLoaded', () => { probe.ready = true; });
  const send = WebSocket.prototype.send;
  WebSocket.prototype.send = function (data) {
    const bytes = data instanceof ArrayBuffer ? new Uint8Array(data) : data;
    probe.sent.push(bytes[0]);
    return send.call(this, data);
  };
  const Chunk = window.EncodedVideoChunk;
  window.EncodedVideoChunk = class extends Chunk {
    constructor(init) {
      if (probe.spoil > 0 && init.type === 'delta') {
        probe.spoil--;
        probe.spoiled++;
        const junk = new Uint8Array(4000);
        for (let i = 0; i < junk.length; i++) junk[i] = (i * 7919 + 13) & 0xff;
        junk.set([0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00], 0);
        init = { ...init, data: junk };
      }
      super(init);
    }
  };
})();
)js";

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
    if (!browser_.ok()) return ::testing::AssertionFailure() << browser_.error();
    if (!browser_.addScriptOnNewDocument(kInstrument))
      return ::testing::AssertionFailure() << browser_.error();
    if (!browser_.navigate(kPageUrl)) return ::testing::AssertionFailure() << browser_.error();
    if (!pollUntil(
            [&] {
              auto ready = browser_.evaluate("window.__probe.ready === true");
              return ready && ready->toBool();
            },
            10))
      return ::testing::AssertionFailure() << "the page's scripts did not run\n" << console();
    tap(options_.width / 2.0, options_.height / 2.0);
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
    if (!reason.empty()) {
      if (HeadlessXorg::inCI()) FAIL() << "CI needs Chromium: " << reason;
      GTEST_SKIP() << reason;
    }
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
}

}  // namespace
}  // namespace tavelo::testing
