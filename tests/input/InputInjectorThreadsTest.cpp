// The injector is reached from the server's queue and the main thread at
// once: calls must not race (this suite also runs under ThreadSanitizer) and
// every message still makes at most one event.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "base/AsioQueue.h"
#include "base/Clock.h"
#include "input/InputInjector.h"
#include "platform/sim/DisplaysSim.h"
#include "platform/sim/EventsSim.h"

namespace tavelo {
namespace {

TEST(InputInjectorThreads, ServerQueueAndMainThreadCallsAreSerialised) {
  auto clock = std::shared_ptr<const Clock>(&SteadyClock::shared(), [](const Clock*) {});
  auto events = std::make_shared<platform::sim::SimEvents>();
  auto displays = std::make_shared<platform::sim::SimDisplays>(clock);
  displays->setBounds(3, {0, 0, 1000, 1000});
  auto serverQueue = AsioQueue::create("tavelo.net");
  InputInjector injector(events, displays, SteadyClock::shared(), serverQueue);
  injector.displayID = 3;

  constexpr int kRounds = 2000;
  serverQueue->async([&] {
    for (int i = 0; i < kRounds; ++i) {
      injector.mouse(1, static_cast<uint8_t>(i % 2), 0.5f, 0.5f);
      injector.mouse(0, 0, 0.6f, 0.5f);
      injector.mouse(2, static_cast<uint8_t>(i % 2), 0.6f, 0.5f);
      injector.scroll(0.0f, 0.0015f);
    }
  });
  std::thread main([&] {
    for (int i = 0; i < kRounds; ++i) {
      injector.releaseAll();
      injector.displayID = 3;
      (void)injector.leftDown();
      (void)injector.scrollRemY();
    }
  });
  serverQueue->sync([] {});
  main.join();

  size_t pointer = 0, releases = 0;
  for (const auto& m : events->mouseEvents()) {
    bool up = m.type == platform::MouseEventType::leftMouseUp ||
              m.type == platform::MouseEventType::rightMouseUp;
    if (up && !m.clickState) {
      ++releases;  // from releaseAll
    } else {
      ++pointer;
    }
  }
  EXPECT_EQ(pointer, 3u * kRounds);
  EXPECT_LE(releases, 2u * kRounds);
  // 1.5 pixels a message: every message adds, nothing is lost or doubled.
  int64_t scrolled = 0;
  for (const auto& s : events->scrollEvents()) scrolled += s.wheel1;
  EXPECT_EQ(scrolled, static_cast<int64_t>(1.5 * kRounds));
  EXPECT_FALSE(injector.leftDown() || injector.rightDown());
}

}  // namespace
}  // namespace tavelo
