// Connection::watchPeerStart on the in-memory connection and on a real TCP
// socket, case by case the same: the watch runs once the peer has said
// something, closed or reset (at once when it already had), and never for a
// connection that was started first. The stream server leans on it to look
// at a held connection again the moment it can be told apart.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LoopbackClient.h"
#include "base/AsioQueue.h"
#include "base/SimScheduler.h"
#include "platform/linux/TcpNetwork.h"
#include "platform/sim/MemoryNetwork.h"

namespace tavelo::testing {
namespace {

using platform::Connection;
using platform::PeerStart;

// Plays one table of peer behaviours through two tests, one on a simulated scheduler and one over
// a loopback socket, so a difference between the two transports shows as a failing row. Each row
// has a connection accepted, checks peerStart(), installs a watch that raises a counter, lets the
// peer act and compares the counter with the row. The test code calls the accepted connection
// inside queue->sync, while the peer acts from the test's own thread. A separate death test covers
// misuse of the in-memory connection.
enum class Peer { speaks, closes, resets, spokeBeforeTheWatch, speaksAfterStart };

struct WatchCase {
  const char* name;
  Peer peer;
  bool runs;
  PeerStart after;  // what peerStart() says once the peer acted
};

// A close and a reset both end as closed. In the last row the peer does speak, so peerStart() says
// spoke, yet the watch must stay silent because start() came first. The socket test compares
// `after` only where `runs` is true, so that row's value is checked in memory alone.
const WatchCase kCases[] = {
    {"speaks", Peer::speaks, true, PeerStart::spoke},
    {"closes", Peer::closes, true, PeerStart::closed},
    {"resets", Peer::resets, true, PeerStart::closed},
    {"spoke before the watch", Peer::spokeBeforeTheWatch, true, PeerStart::spoke},
    {"speaks after start", Peer::speaksAfterStart, false, PeerStart::spoke},
};

const std::vector<uint8_t> kBytes = {1, 2, 3, 4};

TEST(ConnectionWatch, InMemory) {
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    auto scheduler = SimScheduler::create();
    auto queue = scheduler->makeQueue("tavelo.net");
    auto network = platform::sim::MemoryNetwork::create(queue);
    std::shared_ptr<Connection> accepted;
    std::shared_ptr<platform::Listener> listener;
    queue->sync([&] {
      listener = network->listen(27183).listener;
      ASSERT_TRUE(listener);
      listener->start([&](std::shared_ptr<Connection> c) { accepted = std::move(c); },
                      [](const std::string&) {});
    });
    // A failed ASSERT inside the lambda leaves only the lambda, so the listener is checked again
    // before the test uses the connection.
    ASSERT_TRUE(listener);
    auto peer = network->connect(27183);
    scheduler->runDue();
    ASSERT_TRUE(accepted);
    int runs = 0;
    queue->sync([&] {
      if (k.peer == Peer::spokeBeforeTheWatch) peer->peerSend(kBytes);
      EXPECT_EQ(accepted->peerStart(),
                k.peer == Peer::spokeBeforeTheWatch ? PeerStart::spoke : PeerStart::silent);
      accepted->watchPeerStart([&] { ++runs; });
      if (k.peer == Peer::speaksAfterStart) accepted->start([](auto, const std::string&) {});
      // Even with bytes already waiting, the callback has to be queued and not called from
      // watchPeerStart, so the caller can finish its own step first.
      EXPECT_EQ(runs, 0) << "never inside the call";
    });
    scheduler->runDue();
    // The peer has not acted since the watch was set, so only the row whose bytes came earlier may
    // have counted to 1 here.
    EXPECT_EQ(runs, k.peer == Peer::spokeBeforeTheWatch ? 1 : 0);
    switch (k.peer) {
      case Peer::speaks:
      case Peer::speaksAfterStart:
        peer->peerSend(kBytes);
        break;
      case Peer::closes:
        peer->peerClose();
        break;
      case Peer::resets:
        peer->peerFail("Connection reset by peer");
        break;
      case Peer::spokeBeforeTheWatch:
        break;
    }
    scheduler->runDue();
    EXPECT_EQ(runs, k.runs ? 1 : 0);
    queue->sync([&] { EXPECT_EQ(accepted->peerStart(), k.after); });
    // One more arrival must not run the watch again. The bound is at most 1, not exactly 1,
    // because the row that starts first stays at 0.
    peer->peerSend(kBytes);
    scheduler->runDue();
    EXPECT_LE(runs, 1) << "once";
    queue->sync([&] {
      accepted->cancel();
      listener->cancel();
    });
    scheduler->runDue();
    peer->breakCycles();
  }
}

// Code that watches twice, or watches a connection it already started,
// would find on a socket that the watch silently never runs: the in-memory
// one says so at once.
TEST(ConnectionWatchDeathTest, InMemoryMisuseAborts) {
  // This style runs each death statement in a freshly started test process, not just in a forked
  // copy of this one.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (bool startFirst : {false, true}) {
    EXPECT_DEATH(
        {
          auto scheduler = SimScheduler::create();
          auto queue = scheduler->makeQueue("tavelo.net");
          auto network = platform::sim::MemoryNetwork::create(queue);
          std::shared_ptr<Connection> accepted;
          queue->sync([&] {
            auto listener = network->listen(27183).listener;
            listener->start([&](std::shared_ptr<Connection> c) { accepted = std::move(c); },
                            [](const std::string&) {});
            network->connect(27183);
          });
          scheduler->runDue();
          queue->sync([&] {
            // The first call is legal on either path. The second watch below is the one expected
            // to abort, and the pattern at the end tells the two reasons apart.
            if (startFirst)
              accepted->start([](auto, const std::string&) {});
            else
              accepted->watchPeerStart([] {});
            accepted->watchPeerStart([] {});
          });
        },
        startFirst ? "after start" : "watched twice");
  }
}

// Waits up to 10 s for `done`; false when it did not come.
bool waitUntil(const std::function<bool()>& done) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The condition is tested before the clock, so one that already holds returns without sleeping.
  // It runs on the caller's thread, so it has to read atomics or go through queue->sync.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(ConnectionWatch, TcpSocket) {
  auto queue = AsioQueue::create("tavelo.net");
  auto network = std::make_shared<platform::linux::TcpNetwork>(queue);
  std::shared_ptr<platform::Listener> listener;
  std::atomic<int> acceptedCount{0};
  std::shared_ptr<Connection> accepted;
  uint16_t port = 0;
  queue->sync([&] {
    // Port 0 lets the system pick a free port, which is read back below for the clients.
    listener = network->listen(0).listener;
    ASSERT_TRUE(listener);
    port = listener->port();
    listener->start(
        [&](std::shared_ptr<Connection> c) {
          // The connection is stored before the count goes up, so a thread that sees the new count
          // also finds this row's connection in place.
          accepted = std::move(c);
          ++acceptedCount;
        },
        [](const std::string&) {});
  });
  for (const auto& k : kCases) {
    SCOPED_TRACE(k.name);
    // Taken before the client connects: with 2 accepted so far, the wait below ends at 3. Read
    // later, it could already include this row's accept, and the wait would time out.
    const int before = acceptedCount;
    LoopbackClient peer(port);
    ASSERT_TRUE(peer.ok());
    ASSERT_TRUE(waitUntil([&] { return acceptedCount > before; })) << "the accept";
    std::atomic<int> runs{0};
    std::atomic<bool> read{false};
    if (k.peer == Peer::spokeBeforeTheWatch) {
      ASSERT_TRUE(peer.send(kBytes));
      // A finished send does not mean that the server's socket has the bytes yet, so the row polls
      // until peerStart() reports them.
      ASSERT_TRUE(waitUntil([&] {
        PeerStart s;
        queue->sync([&] { s = accepted->peerStart(); });
        return s == PeerStart::spoke;
      })) << "the bytes at the server";
    }
    queue->sync([&] {
      EXPECT_EQ(accepted->peerStart(),
                k.peer == Peer::spokeBeforeTheWatch ? PeerStart::spoke : PeerStart::silent);
      accepted->watchPeerStart([&] { ++runs; });
      if (k.peer == Peer::speaksAfterStart) accepted->start([](auto, const std::string&) {});
    });
    switch (k.peer) {
      case Peer::speaks:
        ASSERT_TRUE(peer.send(kBytes));
        break;
      case Peer::speaksAfterStart:
        ASSERT_TRUE(peer.send(kBytes));
        queue->sync([&] {
          // This read proves that the bytes reached the server, which gives the zero count below
          // its meaning.
          accepted->receive(kBytes.size(), [&](platform::ReadResult r) {
            EXPECT_EQ(r.data, kBytes);
            read = true;
          });
        });
        ASSERT_TRUE(waitUntil([&] { return read.load(); })) << "the read after start";
        break;
      case Peer::closes:
        peer.closeWrite();
        break;
      case Peer::resets: {
        // Lingering switched on with a time of zero makes close() send a reset in place of the
        // normal end of stream.
        linger hard{1, 0};  // a close that resets
        ::setsockopt(peer.fd(), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        peer.close();
        break;
      }
      case Peer::spokeBeforeTheWatch:
        break;
    }
    if (k.runs) {
      EXPECT_TRUE(waitUntil([&] { return runs > 0; })) << "the watch";
      queue->sync([&] { EXPECT_EQ(accepted->peerStart(), k.after); });
    } else {
      // Whatever the socket's readiness posted has run before the read's completion.
      for (int i = 0; i < 3; ++i) queue->sync([] {});
      EXPECT_EQ(runs, 0);
    }
    // After the reset the client has no descriptor and the send is skipped. After closeWrite() it
    // still has one, so the send is tried and its failure ignored.
    if (peer.ok()) peer.send(kBytes);
    for (int i = 0; i < 3; ++i) queue->sync([] {});
    EXPECT_LE(runs, 1) << "once";
    queue->sync([&] {
      // The watch refers to `runs`, which ends with this row, so the connection is cancelled and
      // let go on the queue first.
      accepted->cancel();
      accepted.reset();
    });
  }
  queue->sync([&] {
    // The accept handler refers to locals of this test, so the listener is stopped before they go
    // away.
    listener->cancel();
    listener.reset();
  });
}

}  // namespace
}  // namespace tavelo::testing
