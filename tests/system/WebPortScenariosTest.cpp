// The phone page's port held by another program at start-up: tried again
// like the phone port, shown in the window and the tray line meanwhile,
// logged once when it fails and once when it listens again.

#include <gtest/gtest.h>

#include "World.h"

namespace tavelo::testing {
namespace {

constexpr const char* kFailedLine = "Tavelo: server browser gagal Address already in use";
constexpr const char* kShownTitle = "Port 27184 dipakai program lain";
constexpr const char* kBackLine = "Tavelo: server browser mendengarkan lagi di port 27184";

struct Held {
  World w;
  std::shared_ptr<platform::Listener> squatter;
  Held() {
    // Another program holds the port; its listener lives on the network's queue.
    w.sim.netQueue->sync([&] {
      squatter = w.sim.network->listen(AppController::webPort).listener;
      squatter->start([](auto) {}, [](auto) {});
    });
    w.launch();
  }
  void free() {
    w.sim.netQueue->sync([&] { squatter->cancel(); });
    squatter.reset();
  }
  size_t devicesPolls() const {
    size_t polls = 0;
    for (const auto& call : w.sim.processes->calls())
      if (call.arguments == std::vector<std::string>{"devices"}) ++polls;
    return polls;
  }
  bool shown() const {
    const auto& faults = w.app->state().portFaults();
    return faults.size() == 1 && faults[0].port == AppController::webPort &&
           w.app->statusLine()->title().find(kShownTitle) != std::string::npos;
  }
};

TEST(WebPort, APortHeldAtStartIsShownAndTriedAgainUntilItIsFree) {
  Held h;
  EXPECT_FALSE(h.w.app->webPortListening());
  EXPECT_TRUE(h.shown()) << h.w.app->statusLine()->title();
  h.w.run(9.0);
  EXPECT_EQ(h.w.log.count(kFailedLine), 1) << "the retries fail silently";
  EXPECT_TRUE(h.shown());
  EXPECT_TRUE(h.w.sim.network->isListening(AppController::port)) << "the phone port is not held";
  h.free();
  h.w.run(StreamServer::kListenRetrySeconds);
  EXPECT_TRUE(h.w.app->webPortListening());
  EXPECT_TRUE(h.w.sim.network->isListening(AppController::webPort));
  EXPECT_EQ(h.w.log.count(kBackLine), 1);
  h.w.run(0);
  EXPECT_FALSE(h.shown());
  EXPECT_TRUE(h.w.app->state().portFaults().empty());
  EXPECT_EQ(h.w.app->statusLine()->title().find("27184"), std::string::npos);
  h.w.run(10.0);
  EXPECT_EQ(h.w.log.count(kBackLine), 1);
}

TEST(WebPort, ResumingTriesTheHeldPortAtOnce) {
  Held h;
  h.w.app->togglePause();
  h.w.run(0.5);
  h.free();
  const size_t pollsBefore = h.devicesPolls();
  h.w.app->togglePause();
  h.w.run(0);
  EXPECT_TRUE(h.w.app->webPortListening());
  EXPECT_EQ(h.w.log.count(kBackLine), 1);
  // A phone waiting for the page is looked at once, not at the next poll.
  EXPECT_EQ(h.devicesPolls(), pollsBefore + 1);
}

}  // namespace
}  // namespace tavelo::testing
