// The stream server's browser port over real sockets: the WebSocket network
// (Boost.Beast on its own thread) serving a page and carrying phone packets
// in binary messages, beside the phone port's TCP listener. The client is
// Beast's own WebSocket client, so both ends speak the real protocol.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "LoopbackClient.h"
#include "base/AsioQueue.h"
#include "base/Log.h"
#include "link/PacketReader.h"
#include "link/StreamServer.h"
#include "link/WebClient.h"
#include "link/Wire.h"
#include "platform/linux/TcpNetwork.h"
#include "platform/linux/TcpPeerCredentials.h"
#include "platform/linux/WebSocketNetwork.h"
#include "support/GoldenVectors.h"
#include "support/LogCapture.h"

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;
using platform::WebFile;
using platform::WebSite;

// Answers every peer with one socket: another account's, or none found.
class FixedPeers final : public platform::PeerCredentials {
 public:
  // An empty `uid` makes every lookup answer that no owning socket was found; a value makes it
  // answer with that owner.
  explicit FixedPeers(std::optional<uint32_t> uid) : uid_(uid) {}
  uint32_t ownUid() const override { return 1000; }
  void lookUpPeer(const platform::Endpoint&, const platform::Endpoint&,
                  LookupHandler done) override {
    std::optional<platform::PeerSocket> peer;
    if (uid_) peer = platform::PeerSocket{*uid_, 4242, true};
    // The handler runs before lookUpPeer returns, so a test using this class has no pending lookup
    // to wait for.
    done(peer);
  }

 private:
  std::optional<uint32_t> uid_;
};

// Our own user's answers, with the lookups of silent sockets kept waiting
// until answerSilentLine(), which answers them as another account's: a
// flood's lookups still under way. Those of sockets that have spoken are
// answered at once.
class SlowSilentLine final : public platform::PeerCredentials {
 public:
  // The real user id, the same one lookUpPeerFirst answers with, so a socket looked up that way
  // counts as our own.
  uint32_t ownUid() const override { return ::getuid(); }
  void lookUpPeer(const platform::Endpoint&, const platform::Endpoint&,
                  LookupHandler done) override {
    // A unique_lock rather than a lock_guard, because the last branch has to release it by hand
    // before calling the handler.
    std::unique_lock guard(mutex_);
    if (!answering_) {
      waiting_.push_back(std::move(done));
      changed_.notify_all();
      return;
    }
    // The handler is called with the mutex free: if it leads to another lookup on this thread,
    // that lookup can take the mutex instead of deadlocking.
    guard.unlock();
    done(platform::PeerSocket{65534, 4242, true});
  }
  // Touches neither the mutex nor `answering_`, so these lookups get their answer even while the
  // others are parked.
  void lookUpPeerFirst(const platform::Endpoint&, const platform::Endpoint&,
                       LookupHandler done) override {
    done(platform::PeerSocket{::getuid(), 4242, true});
  }
  // False when fewer than `n` handlers are parked after ten seconds. The comparison is "at least",
  // so a further lookup arriving meanwhile does not spoil the wait.
  bool waitForWaiting(size_t n) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(guard, 10s, [&] { return waiting_.size() >= n; });
  }
  void answerSilentLine() {
    std::vector<LookupHandler> waiting;
    {
      std::lock_guard guard(mutex_);
      // Set under the same lock as the swap. A lookup arriving later sees the flag and is answered
      // at once, so none can be parked after the list was emptied and then be forgotten.
      answering_ = true;
      waiting.swap(waiting_);
    }
    // The handlers run from a local list outside the lock, since one of them may free a slot and
    // bring the next lookup in, which takes the mutex again.
    for (auto& done : waiting) done(platform::PeerSocket{65534, 4242, true});
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool answering_ = false;
  std::vector<LookupHandler> waiting_;
};

constexpr std::string_view kPage = "<!doctype html><title>Tavelo</title>";
constexpr std::string_view kScript = "console.log('tavelo')";

// Two files and the path of the socket. The bodies view string literals, which live as long as the
// program, so they outlast any server started with this site.
WebSite testSite() {
  return WebSite{{{"/", "text/html; charset=utf-8", kPage},
                  {"/main.js", "text/javascript; charset=utf-8", kScript}},
                 "/ws"};
}

// Cuts one message with a fresh reader. Because nothing carries over between calls, a packet split
// over two messages shows up as bytes left in the reader and fails the test.
std::vector<Packet> splitPackets(const std::vector<uint8_t>& bytes) {
  PacketReader reader;
  reader.feed(bytes);
  std::vector<Packet> out;
  while (auto p = reader.next()) out.push_back(*p);
  EXPECT_EQ(reader.buffered(), 0u) << "a message must hold whole packets";
  return out;
}

std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

class WebSocketServer : public ::testing::Test {
 protected:
  void SetUp() override { startServer(std::make_shared<platform::linux::TcpPeerCredentials>()); }
  // `serverPeers`: the stream server's own lookups (the kernel's by default).
  void startServer(std::shared_ptr<platform::PeerCredentials> webPeers,
                   std::shared_ptr<platform::PeerCredentials> serverPeers = nullptr) {
    // SetUp has already started a server when a test calls this again with other lookups, so the
    // old one is released first. `events_` and `messages_` are not cleared: counts run on across
    // both servers.
    server.reset();
    if (!serverPeers) serverPeers = std::make_shared<platform::linux::TcpPeerCredentials>();
    // Port 0 lets the system pick a free port, so tests running side by side do not collide. The
    // number is read back once the server listens.
    server = StreamServer::create(0, queue, std::make_shared<platform::linux::TcpNetwork>(queue),
                                  std::move(serverPeers));
    // The callbacks are set before start(), so no early connection can go unrecorded. They hold a
    // plain `this`, which is why TearDown must release the server before the fixture goes.
    server->onConnected = [this] { add("connected"); };
    server->onDisconnected = [this] { add("disconnected"); };
    server->onFrameDropped = [this](FrameDrop) { add("dropped"); };
    server->onMessage = [this](uint8_t type, std::span<const uint8_t> payload) {
      std::lock_guard guard(mutex_);
      // The span only borrows the payload's bytes, so they are copied to stay readable after the
      // callback returns.
      messages_.push_back({type, std::vector<uint8_t>(payload.begin(), payload.end())});
      events_.push_back("message");
      changed_.notify_all();
    };
    ASSERT_FALSE(server->start());
    auto web =
        std::make_shared<platform::linux::WebSocketNetwork>(queue, std::move(webPeers), testSite());
    // The browser port joins a server that is already started; it too takes whatever port is free.
    // The ASSERTs here need a function returning void, and a failure leaves only this function.
    ASSERT_FALSE(server->listenAlso(0, web));
    phonePort = server->listeningPort();
    webPort = server->listeningPortAlso();
    ASSERT_NE(webPort, 0);
  }
  void TearDown() override {
    server.reset();
    // Each empty sync waits for the queue to reach it. Three rounds let work already queued, and
    // work which that work posts in turn, run while the members its callbacks use still exist.
    for (int i = 0; i < 3; ++i) queue->sync([] {});
    flushLog();
  }

  void add(const std::string& event) {
    // Recording and waiting share this mutex, so an event cannot slip in between a waiter's check
    // and its sleep.
    std::lock_guard guard(mutex_);
    events_.push_back(event);
    changed_.notify_all();
  }
  int count(const std::string& event) {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  // Waits for `n` events in total since the test began, not for `n` new ones. Callers therefore
  // pass running totals: the second connection is waited for with 2. False after ten seconds.
  bool waitFor(const std::string& event, int n) {
    std::unique_lock guard(mutex_);
    return changed_.wait_for(
        guard, 10s, [&] { return std::count(events_.begin(), events_.end(), event) >= n; });
  }
  std::vector<Packet> messages() {
    std::lock_guard guard(mutex_);
    // Returns a copy made under the lock, so the caller can index it while the queue goes on
    // adding messages.
    return messages_;
  }
  WebSocketClient::Options from(const std::string& origin) {
    WebSocketClient::Options o;
    o.origin = origin;
    return o;
  }
  // `expectedConnections` is the running total including this page. Failures are only EXPECTed, as
  // ASSERT cannot be used in a function that returns a value; the client is returned in either
  // case.
  std::unique_ptr<WebSocketClient> openPage(int expectedConnections) {
    auto c = std::make_unique<WebSocketClient>();
    EXPECT_EQ(c->open(webPort, from("http://localhost:" + std::to_string(webPort))), "");
    EXPECT_TRUE(waitFor("connected", expectedConnections));
    return c;
  }

  // Declared before the server, so it is destroyed after it. The private mutex and lists come last
  // and are destroyed first, so callbacks must have finished by the end of TearDown.
  std::shared_ptr<AsioQueue> queue = AsioQueue::create("tavelo.net");
  LogCapture log;
  std::shared_ptr<StreamServer> server;
  uint16_t phonePort = 0;
  uint16_t webPort = 0;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Packet> messages_;
};

TEST_F(WebSocketServer, ServesThePageFiles) {
  struct Case {
    const char* method;
    const char* target;
    int status;
    std::string_view body;
    const char* contentType;
  };
  // The query is left out when the file is looked up, so "/?from=adb" gives the page of "/". HEAD
  // has the status and type of GET with no body, and the refusals have an empty body too.
  const Case cases[] = {
      {"GET", "/", 200, kPage, "text/html; charset=utf-8"},
      {"GET", "/?from=adb", 200, kPage, "text/html; charset=utf-8"},
      {"GET", "/main.js", 200, kScript, "text/javascript; charset=utf-8"},
      {"HEAD", "/main.js", 200, "", "text/javascript; charset=utf-8"},
      {"GET", "/../etc/passwd", 404, "", "text/plain"},
      {"GET", "/ws", 404, "", "text/plain"},  // the socket path, without an upgrade
      {"POST", "/", 405, "", "text/plain"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    HttpReply reply = httpRequest(webPort, c.method, c.target);
    EXPECT_EQ(reply.status, c.status) << reply.error;
    EXPECT_EQ(reply.body, c.body);
    EXPECT_EQ(reply.contentType, c.contentType);
    // No other site may frame the page: a tap there could take the link.
    EXPECT_NE(reply.contentSecurityPolicy.find("frame-ancestors 'none'"), std::string::npos)
        << reply.contentSecurityPolicy;
    // The older header says the same as frame-ancestors, for browsers that do not know that
    // directive.
    EXPECT_EQ(reply.frameOptions, "DENY");
  }
  EXPECT_EQ(count("connected"), 0) << "a page request is not a phone";
}

TEST_F(WebSocketServer, MessagesCarryPacketsBothWays) {
  auto page = openPage(1);
  EXPECT_EQ(log.count("Tavelo: HP tersambung"), 1);
  // Two packets in one message, then one packet cut over two messages: the
  // server reads the bytes of the messages as one stream.
  auto hello = packet(wire::kHello, helloPayload(1, 1080, 2340));
  // Eight different bytes, so that a swapped or lost byte in the timestamp would show.
  auto ack = packet(wire::kFrameAck, frameAckPayload(0x0102030405060708));
  auto tap = packet(wire::kPointer, pointerPayload(1, 0, 0.5f, 0.25f));
  ASSERT_TRUE(page->sendBinary(concat({hello, ack})));
  // The pointer packet has 15 bytes: a header of 5, then op, button and two floats. Cutting at 7
  // leaves the first message with the header, op and button, and the second with both floats.
  ASSERT_TRUE(page->sendBinary({tap.begin(), tap.begin() + 7}));
  ASSERT_TRUE(page->sendBinary({tap.begin() + 7, tap.end()}));
  ASSERT_TRUE(waitFor("message", 3));
  auto got = messages();
  // An ASSERT, because the lines below index the three entries.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (Packet{wire::kHello, helloPayload(1, 1080, 2340)}));
  EXPECT_EQ(got[1], (Packet{wire::kFrameAck, frameAckPayload(0x0102030405060708)}));
  EXPECT_EQ(got[2], (Packet{wire::kPointer, pointerPayload(1, 0, 0.5f, 0.25f)}));

  // Each frame is one binary message of whole packets: configuration and
  // keyframe together, then a frame alone.
  server->setStreamSize(2340, 1054);
  std::vector<uint8_t> sps = {0x67, 0x42, 0xC0, 0x32}, pps = {0x68, 0xCE};
  // A payload of 200 000 bytes has to arrive as one message, however the transport splits it on
  // the way. The keyframe also carries the parameter sets that go into the configuration packet.
  EncodedFrame key{std::vector<uint8_t>(200 * 1000, 0x65), true, sps, pps, 42};
  // Without parameter sets and not a keyframe, so its message must hold one packet and no second
  // configuration.
  EncodedFrame delta{{0, 0, 0, 1, 0x41, 9}, false, {}, {}, 43};
  server->send(key);
  server->send(delta);
  auto first = page->read(5);
  ASSERT_TRUE(first);
  auto packets = splitPackets(*first);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], (Packet{wire::kVideoConfig, videoConfigPayload(2340, 1054, sps, pps)}));
  EXPECT_EQ(packets[1], (Packet{wire::kVideoFrame, videoFramePayload(key)}));
  auto second = page->read(5);
  ASSERT_TRUE(second);
  EXPECT_EQ(splitPackets(*second),
            (std::vector<Packet>{{wire::kVideoFrame, videoFramePayload(delta)}}));
}

TEST_F(WebSocketServer, OnlyThePagesOwnOriginGetsTheStream) {
  struct Case {
    std::string origin;
    bool taken;
  };
  // The refused origins each miss in one way: another host, our origin as a mere prefix of a
  // longer host name, another port, another scheme, the opaque "null", or no origin. A check by
  // prefix would let the second of them in.
  const std::string port = std::to_string(webPort);
  const Case cases[] = {
      {"http://localhost:" + port, true},
      {"http://127.0.0.1:" + port, true},
      {"http://example.com", false},
      {"http://localhost:" + port + ".example.com", false},
      {"http://localhost:1", false},
      {"https://localhost:" + port, false},
      {"null", false},
      {"", false},  // no Origin header at all
  };
  // Counts the pages accepted so far. Refused pages add neither a connect nor a disconnect, so
  // from the third case on the wait at the top of the loop asks for 2 disconnects, and once they
  // have come it returns at once.
  int taken = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE("origin \"" + c.origin + "\"");
    // The page before has gone: a newcomer while a page holds the link
    // waits aside until it speaks, and these pages say nothing.
    ASSERT_TRUE(waitFor("disconnected", taken));
    // Local to the loop body, so the page's connection ends with the iteration. The next round's
    // wait for a disconnect relies on that.
    WebSocketClient page;
    std::string error = page.open(webPort, from(c.origin));
    if (c.taken) {
      EXPECT_EQ(error, "");
      ASSERT_TRUE(waitFor("connected", ++taken));
    } else {
      EXPECT_NE(error, "");
      // The refusal comes in the HTTP answer to the upgrade, before any WebSocket exists.
      EXPECT_EQ(page.handshakeStatus(), 403);
    }
  }
  // Lets late work on the queue finish first; otherwise a wrongly accepted page might be counted
  // only after the check below.
  for (int i = 0; i < 3; ++i) queue->sync([] {});
  EXPECT_EQ(count("connected"), taken);
}

TEST_F(WebSocketServer, NoCompressionEvenWhenTheBrowserOffersIt) {
  WebSocketClient page;
  auto options = from("http://localhost:" + std::to_string(webPort));
  options.offerCompression = true;
  ASSERT_EQ(page.open(webPort, options), "");
  EXPECT_EQ(page.handshakeStatus(), 101);
  // An empty extensions header in a successful handshake means the server took up none of the
  // offers, so messages travel uncompressed.
  EXPECT_EQ(page.handshakeExtensions(), "");
}

TEST_F(WebSocketServer, APhoneMessageTakesTheLinkAcrossBothPortsAndTheReplacedPageIsTold) {
  // The phone port first, then the page: the page waits aside until it says
  // something, then takes the link; the phone's connection is closed silently.
  LoopbackClient phone(phonePort);
  ASSERT_TRUE(phone.ok());
  ASSERT_TRUE(waitFor("connected", 1));
  WebSocketClient page;
  ASSERT_EQ(page.open(webPort, from("http://localhost:" + std::to_string(webPort))), "");
  // A keyframe request has no payload, so the five header bytes alone are enough speech to take
  // the link.
  ASSERT_TRUE(page.sendBinary(packet(wire::kKeyframeRequest, {})));
  ASSERT_TRUE(waitFor("message", 1));
  // Both connections are counted: the phone's first, then the page's when it took over.
  EXPECT_EQ(count("connected"), 2);
  EXPECT_TRUE(phone.waitClosed());
  EXPECT_TRUE(server->hasClient());

  // Then a phone on the phone port says hello: the page gets our close code
  // for a replaced page, so that it does not come straight back.
  LoopbackClient again(phonePort);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(again.send(wireGoldenVector("hello").bytes));
  ASSERT_TRUE(waitFor("connected", 3));
  EXPECT_FALSE(page.read(5));
  // read() gives nothing both on a close and when time runs out, so this check tells the two apart
  // before the close code is looked at.
  EXPECT_FALSE(page.timedOut());
  EXPECT_EQ(page.closeCode(), platform::linux::WebSocketNetwork::kReplacedCloseCode);
  EXPECT_EQ(page.closeReason(), "replaced");
  // The queue is drained before checking that something did not happen. A takeover passes the link
  // straight on: three connects, and neither a disconnect event nor its log line.
  for (int i = 0; i < 3; ++i) queue->sync([] {});
  EXPECT_EQ(count("disconnected"), 0);
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 0);
  EXPECT_TRUE(server->hasClient());
}

TEST_F(WebSocketServer, EndingTheConnection) {
  struct Case {
    const char* name;
    std::function<void(WebSocketClient&)> end;
  };
  const Case cases[] = {
      {"the page closes", [](WebSocketClient& p) { p.close(); }},
      {"a text message", [](WebSocketClient& p) { p.sendText("hallo"); }},
      {"a message over the limit",
       [](WebSocketClient& p) {
         // One byte more than the limit, the smallest message that is too large.
         p.sendBinary(
             std::vector<uint8_t>(platform::linux::WebSocketNetwork::kMaxMessageBytes + 1, 0));
         p.read(5);  // a browser answers the close frame that follows
       }},
      {"a packet over the phone limit",
       [](WebSocketClient& p) {
         // The length field reads 0x00100000, or 1 048 576 bytes. No payload follows, so the
         // connection has to be ended on the strength of the header alone.
         std::vector<uint8_t> header = {wire::kHello, 0x00, 0x10, 0x00, 0x00};
         p.sendBinary(header);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each round adds one connect and one disconnect, so `n` serves as the running total for both
    // waits and for the log lines counted at the end.
    auto page = openPage(++n);
    c.end(*page);
    ASSERT_TRUE(waitFor("disconnected", n));
    EXPECT_FALSE(server->hasClient());
  }
  EXPECT_EQ(log.count("Tavelo: HP terputus"), n);
}

TEST_F(WebSocketServer, PausingClosesThePageWithTheCloseCodeForPaused) {
  auto page = openPage(1);
  server->setAccepting(false);
  EXPECT_FALSE(page->read(5));
  EXPECT_EQ(page->closeCode(), platform::linux::WebSocketNetwork::kPausedCloseCode);
  ASSERT_TRUE(waitFor("disconnected", 1));
  WebSocketClient refused;
  // While paused the handshake still succeeds, because a close code can only be sent over an open
  // WebSocket. The page learns the reason from the close that follows.
  EXPECT_EQ(refused.open(webPort, from("http://localhost:" + std::to_string(webPort))), "");
  EXPECT_FALSE(refused.read(5));
  EXPECT_FALSE(refused.timedOut());
  EXPECT_EQ(refused.closeCode(), platform::linux::WebSocketNetwork::kPausedCloseCode);
  for (int i = 0; i < 3; ++i) queue->sync([] {});
  // Still 1: the page turned away during the pause never became a connection of the server.
  EXPECT_EQ(count("connected"), 1);
}

TEST_F(WebSocketServer, AnotherUsersSocketGetsNothing) {
  // 1001 differs from the 1000 that FixedPeers gives as our own user. The restart also changes
  // `webPort`, so the port is read anew for each request.
  startServer(std::make_shared<FixedPeers>(1001));
  HttpReply reply = httpRequest(webPort, "GET", "/");
  // Status 0 means that no HTTP answer was received, not even an error page.
  EXPECT_EQ(reply.status, 0) << "served " << reply.body;
  WebSocketClient page;
  EXPECT_NE(page.open(webPort, from("http://localhost:" + std::to_string(webPort))), "");
  // An owner that cannot be found is treated like another user: no answer either.
  startServer(std::make_shared<FixedPeers>(std::nullopt));
  EXPECT_EQ(httpRequest(webPort, "GET", "/").status, 0);
  for (int i = 0; i < 3; ++i) queue->sync([] {});
  // The event list outlives the restart, so this zero covers both servers.
  EXPECT_EQ(count("connected"), 0);
}

TEST_F(WebSocketServer, ABrowserGetsInWhileSilentSocketsFillTheOwnerLookups) {
  auto peers = std::make_shared<SlowSilentLine>();
  startServer(peers);
  constexpr int kLine = platform::linux::WebSocketNetwork::kMaxPendingPeerChecks;
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  // Eight more sockets than lookups allowed at once: the first `kLine` fill the pending lookups,
  // the other eight stay without one. Keeping the clients in the vector keeps their sockets open.
  for (int i = 0; i < kLine + 8; ++i) {
    silent.push_back(std::make_unique<LoopbackClient>(webPort));
    ASSERT_TRUE(silent.back()->ok());
  }
  ASSERT_TRUE(peers->waitForWaiting(kLine)) << "the silent sockets' lookups under way";
  // A browser's request, sent at once after its connect or a moment later:
  // either way it is served.
  LoopbackClient browser(webPort);
  ASSERT_TRUE(browser.ok());
  const std::string request = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  ASSERT_TRUE(browser.send(std::vector<uint8_t>(request.begin(), request.end())));
  // Twelve bytes are exactly "HTTP/1.1 200". If fewer arrive, substr from position 0 returns what
  // there is and the comparison fails without throwing.
  auto reply = browser.receiveAtLeast(12);
  EXPECT_EQ(std::string(reply.begin(), reply.end()).substr(0, 12), "HTTP/1.1 200");
  WebSocketClient page;
  EXPECT_EQ(page.open(webPort, from("http://localhost:" + std::to_string(webPort))), "");
  EXPECT_TRUE(waitFor("connected", 1));
  // Those held aside that never speak are closed by their deadline.
  for (int i = kLine; i < kLine + 8; ++i) EXPECT_TRUE(silent[i]->waitClosed()) << i;
  // Answered only after the eight were seen to close. Done earlier, their lookups would name
  // another account as well, and a close would no longer prove the deadline.
  peers->answerSilentLine();
  for (int i = 0; i < kLine; ++i) EXPECT_TRUE(silent[i]->waitClosed()) << i;
}

TEST_F(WebSocketServer, APageGetsInWhileSilentSocketsFillThePhonePortsOwnerLookups) {
  auto phonePeers = std::make_shared<SlowSilentLine>();
  // Only the stream server's own lookups are slow here; the web port asks the kernel. The page
  // must therefore get past the full line of lookups on the phone port's side.
  startServer(std::make_shared<platform::linux::TcpPeerCredentials>(), phonePeers);
  std::vector<std::unique_ptr<LoopbackClient>> silent;
  for (int i = 0; i < StreamServer::kMaxPendingPeerChecks; ++i) {
    silent.push_back(std::make_unique<LoopbackClient>(phonePort));
    ASSERT_TRUE(silent.back()->ok());
  }
  ASSERT_TRUE(phonePeers->waitForWaiting(StreamServer::kMaxPendingPeerChecks))
      << "the silent sockets' lookups under way";
  // The page has spoken (its upgrade request): it is looked up ahead of them.
  WebSocketClient page;
  EXPECT_EQ(page.open(webPort, from("http://localhost:" + std::to_string(webPort))), "");
  EXPECT_TRUE(waitFor("connected", 1));
  phonePeers->answerSilentLine();
  for (auto& c : silent) EXPECT_TRUE(c->waitClosed());
}

TEST_F(WebSocketServer, ConnectionsThatOnlyWaitCannotKeepThePageOut) {
  // Every place held twice over: requests that never end, and connections
  // kept alive after a reply; whichever the server closes comes back.
  constexpr int kPlaces = platform::linux::WebSocketNetwork::kMaxHttpSessions;
  // The last header line is never ended, so the server goes on waiting for the rest of the
  // request.
  const std::string halfRequest = "GET / HTTP/1.1\r\nHost: localhost\r\nX-Slow: ";
  const std::string fullRequest = "GET / HTTP/1.1\r\nHost: localhost\r\n\r\n";
  // Both lists start with null pointers, which the first hold() replaces. Later calls replace only
  // the connections that were lost.
  std::vector<std::unique_ptr<LoopbackClient>> halfOpen(kPlaces), keptAlive(kPlaces);
  auto hold = [&] {
    for (auto& c : halfOpen) {
      // closed() is asked again after receive(0), because the read itself may be what discovers
      // the close. A connection that still had bytes to read is replaced as well.
      if (c && !c->closed() && c->receive(0).empty() && !c->closed()) continue;
      // A reply first, so that it holds its place before the page comes;
      // then a request that never ends.
      c = std::make_unique<LoopbackClient>(webPort);
      c->send(std::vector<uint8_t>(fullRequest.begin(), fullRequest.end()));
      c->receive(200);
      c->send(std::vector<uint8_t>(halfRequest.begin(), halfRequest.end()));
    }
    for (auto& c : keptAlive) {
      if (c && !c->closed() && c->receive(0).empty() && !c->closed()) continue;
      c = std::make_unique<LoopbackClient>(webPort);
      c->send(std::vector<uint8_t>(fullRequest.begin(), fullRequest.end()));
      c->receive(200);  // the reply; the connection stays open
    }
  };
  const std::string origin = "http://localhost:" + std::to_string(webPort);
  int opened = 0;
  double slowest = 0;
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    hold();
    // The clock starts after hold(), so refilling the places does not count towards the page's
    // time.
    auto start = std::chrono::steady_clock::now();
    WebSocketClient page;
    std::string error = page.open(webPort, from(origin));
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    slowest = std::max(slowest, seconds);
    EXPECT_EQ(error, "");
    EXPECT_LT(seconds, 1.0);
    // Adds 1 only for a handshake that both succeeded and took under a second.
    opened += error.empty() && seconds < 1.0;
    page.close();
  }
  std::printf("%d of 20 handshakes within 1 s past %d waiting connections; slowest %.3f s\n",
              opened, 2 * kPlaces, slowest);
  EXPECT_EQ(opened, 20);
}

TEST_F(WebSocketServer, AnotherSitesRequestGetsNothingAndNoConnectionKept) {
  LoopbackClient c(webPort);
  ASSERT_TRUE(c.ok());
  // No Connection header is sent, and HTTP/1.1 keeps connections open by default. The close
  // awaited below is thus the server's own decision.
  const std::string request =
      "GET / HTTP/1.1\r\nHost: localhost\r\nSec-Fetch-Site: cross-site\r\n\r\n";
  ASSERT_TRUE(c.send(std::vector<uint8_t>(request.begin(), request.end())));
  auto reply = c.receiveAtLeast(12);
  EXPECT_EQ(std::string(reply.begin(), reply.end()).substr(0, 12), "HTTP/1.1 403");
  EXPECT_TRUE(c.waitClosed());
}

}  // namespace
}  // namespace tavelo::testing
