/*
 * Measures glass to glass through the phone page in headless Chromium. start() loads the page with
 * a probe script in it, touches the screen once and relates the page's clock to the steady clock.
 * measure() then paints colours into an X window and polls the probe's outputs for the first one
 * that shows each colour, moving its page time by offsetMs_. The other calls use browser_
 * unchecked, so start() has to succeed first.
 */
#include "PagePipeline.h"

#include <QJsonArray>
#include <chrono>
#include <random>
#include <thread>

#include "e2e/harness/HeadlessChromium.h"
#include "e2e/harness/PageProbe.h"
#include "e2e/harness/TaveloApp.h"
#include "phone/lib/PhoneClient.h"

namespace tavelo::bench {

namespace {

const uint32_t kColours[] = {0xff0000, 0x00ff00, 0x0000ff, 0xffff00, 0x00ffff, 0xff00ff};
constexpr int kTolerance = 48;

double steadyMs() { return static_cast<double>(phone::steadyNanos()) / 1e6; }

// An output is [time, red, green, blue], and the worst channel decides: 220, 30, 10 against
// 0xff0000 differs by 35, 30 and 10, so it matches.
bool near(const QJsonArray& output, uint32_t c) {
  auto d = [](int a, int b) { return std::abs(a - b); };
  return std::max({d(output[1].toInt(), static_cast<int>(c >> 16)),
                   d(output[2].toInt(), static_cast<int>((c >> 8) & 0xff)),
                   d(output[3].toInt(), static_cast<int>(c & 0xff))}) <= kTolerance;
}

}  // namespace

// Both are defined here because the header only declares HeadlessChromium, and unique_ptr needs
// the whole type to delete it.
PagePipeline::PagePipeline() = default;
PagePipeline::~PagePipeline() = default;

std::string PagePipeline::start() {
  std::string why = testing::HeadlessChromium::skipReason();
  if (!why.empty()) return why;
  browser_ = std::make_unique<testing::HeadlessChromium>(testing::HeadlessChromium::Options{});
  auto& b = *browser_;
  if (!b.ok()) return b.error();
  // Has to come before navigate(), as it takes effect for documents loaded afterwards.
  if (!b.addScriptOnNewDocument(testing::kPageProbe)) return b.error();
  if (!b.navigate("http://localhost:27184/")) return b.error();
  bool ready = testing::pollUntil(
      [&] {
        auto r = b.evaluate("window.__probe.ready === true");
        return r && r->toBool();
      },
      10);
  if (!ready) return "the page's scripts did not run";
  b.evaluate("window.__probe.sampleOutputs = true");
  b.touch("touchStart", {{390, 180}});
  b.touch("touchEnd", {});
  if (!syncClock()) return "cannot read the page's clock: " + b.error();
  return {};
}

// The page's performance.now() against the steady clock, from the round
// trip that was quickest.
bool PagePipeline::syncClock() {
  double best = 1e9;
  for (int i = 0; i < 30; ++i) {
    double before = steadyMs();
    auto v = browser_->evaluate("performance.now()");
    double after = steadyMs();
    if (!v) return false;
    // The page is taken to have read its clock midway through the round trip, so the error is at
    // most half of it. Sent at 1000.0, back at 1000.4 with 250.0 read: offset 750.2, uncertainty
    // 0.2.
    if (after - before < best) {
      best = after - before;
      offsetMs_ = (before + after) / 2 - v->toDouble();
    }
  }
  uncertaintyMs_ = best / 2;
  return true;
}

bool PagePipeline::waitFirstPicture(double timeoutSeconds) {
  return testing::pollUntil([&] { return pictures() > 0; }, timeoutSeconds, 20);
}

uint64_t PagePipeline::pictures() {
  auto v = browser_->evaluate("window.__probe.outputCount");
  // A failed evaluation counts as no pictures, so waitFirstPicture() goes on polling.
  return v ? static_cast<uint64_t>(v->toDouble()) : 0;
}

std::vector<ChangeSample> PagePipeline::measure(testing::XTestWindow& window, int changes,
                                                double timeoutSeconds, int* missed) {
  syncClock();
  std::vector<ChangeSample> out;
  std::mt19937 random(42);
  std::uniform_int_distribution<int> pause(30, 60);
  int lost = 0;
  for (int i = 0; i < changes; ++i) {
    // Neighbours in the list, the wrap included, differ by a full 255 in some channel, so the
    // previous colour cannot pass for this one.
    uint32_t colour = kColours[i % std::size(kColours)];
    browser_->evaluate("window.__probe.take().length");
    // Taken before the fill, so g2gMs includes the paint call's own time.
    double t0 = steadyMs();
    window.fill(colour);
    std::optional<double> t1;
    // Polling only paces this loop: the time measured is the page's own
    // output time, put on the steady clock.
    testing::pollUntil(
        [&] {
          auto v = browser_->evaluate("window.__probe.take()");
          if (!v || !v->isArray()) return false;
          for (const auto& o : v->toArray()) {
            auto output = o.toArray();
            double at = output[0].toDouble() + offsetMs_;
            if (at >= t0 && near(output, colour)) {
              t1 = at;
              return true;
            }
          }
          return false;
        },
        timeoutSeconds, 20);
    if (t1) {
      // The other fields keep their -1 or 0, as the page gives no capture or decode times here.
      ChangeSample s;
      s.g2gMs = *t1 - t0;
      out.push_back(s);
    } else {
      ++lost;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
  }
  if (missed != nullptr) *missed = lost;
  return out;
}

}  // namespace tavelo::bench
