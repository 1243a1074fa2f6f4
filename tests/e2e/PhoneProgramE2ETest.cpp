// The tavelo-phone program itself against the real tavelo: it saves what it
// sees, and with --window its picture takes clicks that arrive on the virtual
// monitor as clicks at the same place.
#include <fstream>
#include <sstream>

#include "E2EFixture.h"
#include "e2e/harness/ChildProcess.h"
#include "e2e/harness/XDriver.h"
#include "support/XTestWindow.h"

namespace tavelo::testing {
namespace {

std::string readAll(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST_F(TaveloE2E, ThePhoneProgramSavesWhatItSeesAndItsWindowTakesClicks) {
  startTavelo();
  const std::string out = app().home() + "/seen";
  const std::string log = app().home() + "/phone.out";
  ChildProcess::Options o;
  o.env = {{"DISPLAY", xorg().display()}};
  o.outputFile = log;
  ChildProcess phone(
      {phoneBinary(), "--size", "2340x1080", "--window", "--out", out, "--stats-every", "0"}, o);
  ASSERT_TRUE(phone.started()) << phone.error();
  auto monitor = settledMonitor();
  ASSERT_TRUE(monitor) << readAll(log);
  ASSERT_TRUE(pollUntil([&] { return !readAll(out + "/first.png").empty(); }, 10)) << readAll(log);
  EXPECT_EQ(readAll(out + "/first.png").substr(1, 3), "PNG");

  XTestWindow target(xorg().display(), monitor->x, monitor->y, monitor->width, monitor->height,
                     0x224466);
  ASSERT_TRUE(target.ok()) << target.error();
  XDriver driver(xorg().display());
  std::optional<XRect> window;
  pollUntil([&] { return (window = driver.findWindow("Tavelo phone stand-in")).has_value(); }, 10,
            50);
  ASSERT_TRUE(window) << "the stand-in's window is not on the screen\n" << readAll(log);
  // A click a quarter of the way across and halfway down its picture...
  ASSERT_TRUE(driver.click(window->x + window->width / 4, window->y + window->height / 2));
  // ...is a click a quarter of the way across and halfway down the monitor.
  ASSERT_TRUE(target.waitFor(
      [](const auto& events) {
        int n = 0;
        for (const auto& e : events) n += e.type != XTestWindow::Event::Type::motion;
        return n >= 2;
      },
      5))
      << readAll(log);
  std::vector<XTestWindow::Event> clicks;
  for (const auto& e : target.events()) {
    if (e.type != XTestWindow::Event::Type::motion) clicks.push_back(e);
  }
  ASSERT_EQ(clicks.size(), 2u);
  EXPECT_EQ(clicks[0].type, XTestWindow::Event::Type::press);
  EXPECT_EQ(clicks[1].type, XTestWindow::Event::Type::release);
  // One window pixel is several monitor pixels wide: allow for that rounding.
  const double slackX = 1.5 + static_cast<double>(monitor->width) / window->width;
  const double slackY = 1.5 + static_cast<double>(monitor->height) / window->height;
  for (const auto& e : clicks) {
    EXPECT_EQ(e.button, 1);
    EXPECT_NEAR(e.rootX, monitor->x + monitor->width * 0.25, slackX);
    EXPECT_NEAR(e.rootY, monitor->y + monitor->height * 0.5, slackY);
  }
  EXPECT_EQ(phone.stop(5), 0) << readAll(log);
  EXPECT_NE(readAll(log).find("tavelo-phone: done: "), std::string::npos) << readAll(log);
}

TEST_F(TaveloE2E, ThePhoneProgramNamesARefusedAndAClosedConnection) {
  {
    // Nothing listens yet.
    ChildProcess::Options o;
    o.outputFile = std::string(getenv("HOME")) + "/refused.out";
    ChildProcess phone({phoneBinary(), "--stats-every", "0"}, o);
    EXPECT_EQ(phone.waitExit(10), 2);
    EXPECT_NE(readAll(o.outputFile).find("tavelo-phone: connection refused by 127.0.0.1:27183"),
              std::string::npos)
        << readAll(o.outputFile);
  }
  startTavelo();
  ChildProcess::Options o;
  o.outputFile = app().home() + "/closed.out";
  ChildProcess phone({phoneBinary(), "--stats-every", "0"}, o);
  ASSERT_TRUE(pollUntil(
      [&] { return readAll(o.outputFile).find("configuration") != std::string::npos; }, 15))
      << readAll(o.outputFile);
  app().quit();
  EXPECT_EQ(phone.waitExit(10), 3);
  EXPECT_NE(readAll(o.outputFile).find("tavelo-phone: connection closed by Tavelo"),
            std::string::npos)
      << readAll(o.outputFile);
}

}  // namespace
}  // namespace tavelo::testing
