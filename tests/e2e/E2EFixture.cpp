/*
 * Runs cases one after another on a shared X server and a fixed port, so most of the work is
 * keeping one case's leftovers from the next. SetUp turns off stray monitors and waits for port
 * 27183 before a case begins, and TearDown ends the process and waits for the port again. In
 * between, a case calls startTavelo first, because settledMonitor dereferences app_, then connects
 * a phone and polls.
 */
#include "E2EFixture.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "support/SkipOutsideCI.h"

namespace tavelo::testing {

double e2eSeconds(const char* variable, double fallback) {
  const char* text = std::getenv(variable);
  if (text == nullptr) return fallback;
  char* end = nullptr;
  errno = 0;
  const double value = std::strtod(text, &end);
  // The range test is negated so that "nan", which fails both comparisons, is refused too; "60s"
  // is refused because end stops at the 's'.
  if (errno != 0 || end == text || *end != '\0' || !(value > 0 && value <= 3600)) {
    ADD_FAILURE() << variable << "=\"" << text << "\" is not a number of seconds in (0, 3600]";
    return fallback;
  }
  return value;
}

HeadlessXorg* TaveloE2E::xorg_ = nullptr;

void TaveloE2E::SetUpTestSuite() {
  // With a skip reason xorg_ stays null, and SetUp skips on the same reason before using it.
  if (HeadlessXorg::skipReason().empty()) xorg_ = new HeadlessXorg();
}

void TaveloE2E::TearDownTestSuite() {
  delete xorg_;
  xorg_ = nullptr;
}

void TaveloE2E::SetUp() {
  const std::string reason = HeadlessXorg::skipReason();
  if (!reason.empty()) TAVELO_SKIP_OUTSIDE_CI() << "needs Xorg: " << reason;
  ASSERT_TRUE(xorg_ != nullptr && xorg_->ok()) << (xorg_ ? xorg_->error() : "no X server");
  std::string binary = taveloBinary();
  if (binary.empty() || access(binary.c_str(), X_OK) != 0)
    TAVELO_SKIP_OUTSIDE_CI() << "the tavelo program is not built";
  // A monitor left over from a case that failed half-way must not be taken
  // for this case's.
  for (const auto& m : listMonitors(*xorg_)) {
    if (m.name != "DUMMY0") xorg_->run({"xrandr", "--output", m.name, "--off"});
  }
  // The port is the machine's; another program's use of it ends first.
  ASSERT_TRUE(pollUntil([] { return !portListening(27183); }, 60, 100))
      << "another program keeps 127.0.0.1:27183";
}

void TaveloE2E::TearDown() {
  // app_ is null here if SetUp skipped or failed; the tail has to be read before the reset
  // destroys it.
  if (app_ && HasFailure()) std::fprintf(stderr, "%s\n", app_->tail().c_str());
  app_.reset();
  // The port must be free again for the next case.
  pollUntil([] { return !portListening(27183); }, 10);
}

void TaveloE2E::startTavelo(const std::vector<std::string>& devices,
                            const std::vector<std::pair<std::string, std::string>>& settings) {
  // On a second call in one case, this assignment destroys the earlier TaveloApp before the new
  // one starts.
  app_ =
      std::make_unique<TaveloApp>(TaveloApp::Options{xorg_->display(), {}, devices, "", settings});
  // A failed ASSERT returns only from this function, so the calling case carries on.
  ASSERT_EQ(app_->start(), "");
  ASSERT_TRUE(app_->waitListening(true, 20)) << "tavelo did not listen on 27183\n" << app_->tail();
}

std::unique_ptr<phone::PhoneClient> TaveloE2E::connectPhone(uint32_t width, uint32_t height,
                                                            uint32_t version) {
  phone::PhoneOptions o;
  o.version = version;
  o.width = width;
  o.height = height;
  auto client = std::make_unique<phone::PhoneClient>(o);
  std::string error = client->connect();
  // EXPECT rather than ASSERT, which cannot return from a non-void function; callers get a
  // non-null client even when connecting failed.
  EXPECT_EQ(error, "");
  return client;
}

std::optional<XMonitor> TaveloE2E::waitMonitor(double timeoutSeconds) {
  std::optional<XMonitor> m;
  // Each poll overwrites m, so a timeout leaves it empty.
  pollUntil([&] { return (m = extraMonitor(*xorg_)).has_value(); }, timeoutSeconds, 50);
  return m;
}

std::optional<XMonitor> TaveloE2E::settledMonitor(double timeoutSeconds) {
  return app_->settledMonitor(*xorg_, timeoutSeconds);
}

bool TaveloE2E::waitNoMonitor(double timeoutSeconds) {
  return pollUntil([&] { return !extraMonitor(*xorg_).has_value(); }, timeoutSeconds, 50);
}

bool TaveloE2E::waitDecoded(phone::PhoneClient& client, int count, double timeoutSeconds) {
  return client.waitFor([count](const phone::PhoneStatus& s) { return s.decoded >= count; },
                        timeoutSeconds);
}

}  // namespace tavelo::testing
