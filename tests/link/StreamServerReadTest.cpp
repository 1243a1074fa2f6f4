// The stream server's connection handling and read loop on the in-memory
// network, in simulated time.
#include <gtest/gtest.h>

#include "ServerFixture.h"
#include "link/Wire.h"
#include "support/GoldenVectors.h"

namespace tavelo::testing {
namespace {

using platform::sim::MemoryConnection;
using ConnectOptions = platform::sim::MemoryNetwork::ConnectOptions;

// Joins whole messages into one buffer, so that a single peerSend() puts the boundary between two
// of them inside one read.
std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Every phone-to-computer golden message, in file order (including the ones the
// computer ignores: the server delivers them all; ignoring is its owner's job).
std::vector<Packet> goldenPhoneMessages() {
  std::vector<Packet> out;
  // The first byte of a vector is its type and payload() gives the rest, so these compare directly
  // with what the fixture's onMessage records. Vectors marked header_only are left out.
  for (const auto& v : wireGoldenVectors())
    if (v.text("dir") == "phone-to-mac" && !v.has("header_only"))
      out.push_back({v.bytes[0], v.payload()});
  return out;
}

// Encodes the packets afresh, one behind the other, so a test can change their order first and
// still send a valid stream.
std::vector<uint8_t> wireBytes(const std::vector<Packet>& packets) {
  std::vector<uint8_t> out;
  for (const auto& p : packets) {
    auto b = packet(p.type, p.payload);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

using StreamServerRead = ServerFixture;

// Being started and being ready are two steps here: the server starts the connection when it takes
// it, but hasClient(), the log line and onConnected all wait until it is ready.
TEST_F(StreamServerRead, ConnectionBecomesReady) {
  EXPECT_FALSE(server->hasClient());
  auto c = network->connect(kPort, ConnectOptions::notReadyYet());
  run();
  EXPECT_TRUE(c->isStarted());
  EXPECT_FALSE(server->hasClient()) << "taken but not ready";
  EXPECT_EQ(log.count("Tavelo: HP tersambung"), 0);
  c->peerBecomeReady();
  run();
  EXPECT_TRUE(server->hasClient());
  EXPECT_EQ(log.count("Tavelo: HP tersambung"), 1);
  EXPECT_EQ(events, (std::vector<std::string>{"connected"}));
}

TEST_F(StreamServerRead, MessagesArriveWholeUnderEveryReadPattern) {
  auto sent = goldenPhoneMessages();
  // Guards the comparison below: with an empty vector file it would hold without testing anything.
  ASSERT_GE(sent.size(), 10u);
  auto stream = wireBytes(sent);
  // The chunk sizes repeat until the stream is sent. A header is five bytes, a type and a
  // four-byte length, so {4, 0, 50, 0} first delivers the type and three length bytes, then
  // nothing, then the last length byte with up to 49 bytes of what follows. A pattern needs at
  // least one size above zero, or sendInChunks() never ends.
  std::vector<std::vector<size_t>> patterns = {{1, 2, 3, 1}, {50, 50, 5}, {4, 0, 50, 0}};
  for (bool reversed : {false, true}) {
    for (const auto& pattern : patterns) {
      SCOPED_TRACE(::testing::PrintToString(pattern) + (reversed ? " reversed" : ""));
      messages.clear();
      auto c = connect();
      auto order = sent;
      // Reversing gives each message other neighbours, so the same chunk sizes cut the messages at
      // other offsets.
      if (reversed) std::reverse(order.begin(), order.end());
      auto bytes = wireBytes(order);
      sendInChunks(*c, bytes, pattern);
      EXPECT_EQ(messages, order);
      EXPECT_FALSE(c->isCancelled());
      EXPECT_EQ(c->peerUnread(), 0u);
      // Frees the slot for the next round. With this connection still in place, the next one would
      // be a silent newcomer and would not get the link until it spoke.
      c->peerClose();
      run();
    }
  }
}

// The header alone completes a keyframe request, so the reader must deliver it without waiting for
// payload bytes. The hello behind it in the same send shows that the next header is then read from
// the right place.
TEST_F(StreamServerRead, ZeroLengthMessageArrivesEmptyAndTheLoopGoesOn) {
  auto c = connect();
  auto bytes = join({wireGoldenVector("keyframe_request").bytes, wireGoldenVector("hello").bytes});
  c->peerSend(bytes);
  run();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], (Packet{wire::kKeyframeRequest, {}}));
  EXPECT_EQ(messages[1].type, wire::kHello);
  EXPECT_FALSE(c->isCancelled());
}

TEST_F(StreamServerRead, PayloadLimit) {
  // The limit itself is already refused, so kMaxPhonePayload is the largest length that passes.
  // The last two lengths have the top bit set: read as signed 32-bit numbers they would be
  // negative and slip under a plain upper bound.
  struct Case {
    uint32_t length;
    bool accepted;
  } cases[] = {{wire::kMaxPhonePayload, true},
               {wire::kPhonePayloadLimit, false},
               {0x80000000u, false},
               {0xFFFFFFFFu, false}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.length);
    messages.clear();
    events.clear();
    // A capture for each case keeps the count of "HP terputus" at one, where the fixture's own log
    // would add up the three rejected cases.
    LogCapture caseLog;
    auto c = connect();
    std::vector<uint8_t> header = {wire::kPointer};
    appendBE(header, k.length);
    // Only the five header bytes go out. A length that is too large must therefore close the
    // connection on the header alone, before any payload is there to read or store.
    c->peerSend(header);
    run();
    if (k.accepted) {
      EXPECT_FALSE(c->isCancelled());
      std::vector<uint8_t> payload(k.length, 0x5A);
      c->peerSend(payload);
      run();
      ASSERT_EQ(messages.size(), 1u);
      EXPECT_EQ(messages[0].payload.size(), k.length);
      EXPECT_FALSE(c->isCancelled());
      c->peerClose();
      run();
    } else {
      EXPECT_TRUE(c->isCancelled());
      EXPECT_TRUE(messages.empty());
      EXPECT_EQ(events, (std::vector<std::string>{"connected", "disconnected"}));
      EXPECT_EQ(caseLog.count("Tavelo: HP terputus"), 1);
      EXPECT_FALSE(server->hasClient());
    }
  }
}

// The message and the end of the stream are both waiting when the server runs. It has to deliver
// what is complete before it reports the loss, so two messages give "message", "message",
// "disconnected".
TEST_F(StreamServerRead, EndOfStreamWithACompleteMessageDeliversItFirst) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t messages;
  } cases[] = {
      {"payload", wireGoldenVector("frame_ack").bytes, 1},
      {"zero length", wireGoldenVector("keyframe_request").bytes, 1},
      {"two messages", join({wireGoldenVector("hello").bytes, wireGoldenVector("scroll").bytes}),
       2},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    messages.clear();
    // The connection must be accepted before it closes: one that is already closed when the server
    // accepts it is refused and its bytes are never delivered.
    auto c = connect();
    // Drops "connected", so the whole list can be compared with the messages and the disconnection
    // alone.
    events.clear();
    c->peerSend(k.bytes);
    c->peerClose();
    run();
    EXPECT_EQ(messages.size(), k.messages);
    std::vector<std::string> expected(k.messages, "message");
    expected.push_back("disconnected");
    EXPECT_EQ(events, expected);
    EXPECT_TRUE(c->isCancelled());
    EXPECT_FALSE(server->hasClient());
  }
}

TEST_F(StreamServerRead, BrokenStreamsCloseTheConnection) {
  auto hello = wireGoldenVector("hello").bytes;
  struct Case {
    const char* name;
    std::function<void(MemoryConnection&)> act;
  } cases[] = {
      {"end of stream", [](MemoryConnection& c) { c.peerClose(); }},
      {"short header",
       [&](MemoryConnection& c) {
         // Three of the five header bytes: the length is still incomplete when the stream ends.
         c.peerSend(std::span(hello).first(3));
         c.peerClose();
       }},
      {"short payload",
       [&](MemoryConnection& c) {
         // Nine bytes are the full header and four payload bytes, so the end comes while the
         // payload is being read.
         c.peerSend(std::span(hello).first(9));
         c.peerClose();
       }},
      {"read error", [](MemoryConnection& c) { c.peerFailRead("Connection reset by peer"); }},
      {"read error mid payload",
       [&](MemoryConnection& c) {
         // Seven bytes are the header and two payload bytes; here an error, not an end of stream,
         // interrupts the payload.
         c.peerSend(std::span(hello).first(7));
         c.peerFailRead("Connection reset by peer");
       }},
      {"connection failed", [](MemoryConnection& c) { c.peerFail("Network is down"); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    messages.clear();
    auto c = connect();
    events.clear();
    LogCapture caseLog;
    k.act(*c);
    run();
    // A message cut short is dropped whole; its first part never reaches onMessage.
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ(events, (std::vector<std::string>{"disconnected"}));
    EXPECT_EQ(caseLog.count("Tavelo: HP terputus"), 1);
    EXPECT_FALSE(server->hasClient());
    // The slot is free again: a new phone is taken.
    auto next = connect();
    EXPECT_TRUE(server->hasClient());
    next->peerClose();
    run();
  }
}

TEST_F(StreamServerRead, AReplacementIsSilentAndTheReplacedOnesRestIsNeverRead) {
  auto first = connect();
  // Eight bytes are the header and three payload bytes, so the server is waiting for the rest of
  // this payload when the second connection takes over.
  first->peerSend(std::span(wireGoldenVector("hello").bytes).first(8));  // half a message
  run();
  // Ready and speaking are kept apart to show which of them moves the link: becoming ready changes
  // nothing for the first phone, the first message does.
  auto second = network->connect(kPort, ConnectOptions::notReadyYet());
  run();
  second->peerBecomeReady();
  run();
  EXPECT_FALSE(first->isCancelled()) << "the newcomer has said nothing yet";
  EXPECT_EQ(count("connected"), 1);
  second->peerSend(wireGoldenVector("frame_ack").bytes);
  run();
  EXPECT_TRUE(first->isCancelled());
  EXPECT_TRUE(server->hasClient()) << "throughout";
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 0);
  // The owner sees a second onConnected with no onDisconnected between them. The two callbacks do
  // not come in pairs: this test ends with two of the first and one of the second.
  EXPECT_EQ(count("disconnected"), 0);
  EXPECT_EQ(log.count("Tavelo: HP tersambung"), 2);
  EXPECT_EQ(count("connected"), 2);
  // The rest of the first one's message is never read; the second one's is.
  first->peerSend(std::span(wireGoldenVector("hello").bytes).subspan(8));
  run();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, wire::kFrameAck);
  // Dropping the current one is reported once.
  second->peerClose();
  run();
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 1);
  EXPECT_EQ(count("disconnected"), 1);
  EXPECT_FALSE(server->hasClient());
}

// Switching off also drops the phone already connected, and that is logged and reported like any
// other disconnection. Connections refused while it is off leave no trace in the log or the
// callbacks.
TEST_F(StreamServerRead, AcceptingSwitch) {
  auto phone = connect();
  server->setAccepting(false);
  run();
  EXPECT_TRUE(phone->isCancelled());
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 1);
  EXPECT_EQ(count("disconnected"), 1);
  EXPECT_FALSE(server->hasClient());

  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    auto refused = connect();
    EXPECT_TRUE(refused->isCancelled());
    EXPECT_FALSE(refused->isStarted());
    EXPECT_FALSE(server->hasClient());
  }
  // The two lines are the first phone's "HP tersambung" and "HP terputus"; the refused connections
  // added none.
  EXPECT_EQ(log.messages().size(), 2u) << "refused silently";
  EXPECT_EQ(count("connected"), 1);
  EXPECT_EQ(count("disconnected"), 1);

  server->setAccepting(true);
  run();
  EXPECT_FALSE(server->hasClient()) << "switching on opens nothing by itself";
  auto again = connect();
  EXPECT_TRUE(server->hasClient());
  EXPECT_EQ(count("connected"), 2);
  // Switching off with no connection is harmless.
  again->peerClose();
  run();
  server->setAccepting(false);
  run();
  EXPECT_EQ(count("disconnected"), 2);
}

TEST_F(StreamServerRead, PeersOfAnotherUserAreRefused) {
  auto phone = connect();
  phone->peerSend(wireGoldenVector("hello").bytes);
  run();
  // A socket with the phone's own uid but inode 0. The matching uid is not enough, and it is
  // refused with the same line as a throwaway.
  ConnectOptions noInode;
  noInode.inode = 0;
  struct Case {
    ConnectOptions options;
    // Only the start of the line: for a socket, the port that follows differs from one connection
    // to the next.
    std::string line;
  } cases[] = {
      {ConnectOptions::owner(65534), "Tavelo: koneksi ditolak dari uid 65534"},
      {ConnectOptions::owner(0), "Tavelo: koneksi ditolak dari uid 0"},
      {ConnectOptions::owner(std::nullopt), "Tavelo: koneksi ditolak: pemilik soket 127.0.0.1:"},
      {ConnectOptions::throwaway(), "Tavelo: koneksi ditolak: soket 127.0.0.1:"},
      {noInode, "Tavelo: koneksi ditolak: soket 127.0.0.1:"}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.line);
    LogCapture caseLog;
    auto intruder = connect(k.options);
    EXPECT_TRUE(intruder->isCancelled());
    EXPECT_FALSE(intruder->isStarted());
    EXPECT_TRUE(caseLog.contains(k.line));
    EXPECT_EQ(caseLog.messages().size(), 1u);
    // The phone keeps its place.
    EXPECT_FALSE(phone->isCancelled());
    EXPECT_TRUE(server->hasClient());
    // A quiet window: the next refusal is told in full again.
    scheduler->runFor(StreamServer::kRefusalLogWindow);
    // Still one line after the window has ended: a single refusal has no repeats to sum up.
    EXPECT_EQ(caseLog.messages().size(), 1u);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"connected", "message"}));
}

TEST_F(StreamServerRead, ThrowawaysOfOurOwnUidAsRootAreRefused) {
  // Run as root, an orphaned socket's uid 0 is our own uid.
  auto rootNetwork = platform::sim::MemoryNetwork::create(queue, 0);
  // This server runs on the fixture's queue, so run() drives it too, but it has a network of its
  // own whose user is uid 0.
  auto rootServer = StreamServer::create(kPort + 1, queue, rootNetwork, rootNetwork->credentials());
  int connected = 0;
  rootServer->onConnected = [&] { ++connected; };
  ASSERT_FALSE(rootServer->start());
  auto phone = rootNetwork->connect(kPort + 1);
  run();
  // A real uid 0 phone is taken first, which shows that the refusal below is due to the orphaned
  // socket and not to root as such.
  ASSERT_EQ(connected, 1);
  auto throwaway = rootNetwork->connect(kPort + 1, ConnectOptions::throwaway());
  run();
  EXPECT_TRUE(throwaway->isCancelled());
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_EQ(connected, 1);
}

TEST_F(StreamServerRead, EachRefusalReasonIsToldAtOnceThenCounted) {
  auto phone = connect();
  // Counts the first lines and the later summaries alike, as both contain "ditolak". The total
  // goes 1 (throwaways), 3 (two user ids), 4 and 5 (two summaries), 6 (the twelve), 7 (new after
  // the quiet).
  auto refusals = [&] {
    int n = 0;
    for (const auto& m : log.messages()) n += m.find("ditolak") != std::string::npos;
    return n;
  };
  // Fewer at once than the owner lookups that may wait, which are a reason of their own.
  for (int i = 0; i < 10; ++i) network->connect(kPort, ConnectOptions::throwaway());
  run();
  EXPECT_EQ(refusals(), 1);
  // Another reason, and another user id, within the same window: each gets
  // its own first line at once.
  scheduler->runFor(1);
  network->connect(kPort, ConnectOptions::owner(65534));
  run();
  EXPECT_EQ(log.count("Tavelo: koneksi ditolak dari uid 65534"), 1);
  network->connect(kPort, ConnectOptions::owner(1001));
  network->connect(kPort, ConnectOptions::owner(65534));
  run();
  EXPECT_EQ(log.count("Tavelo: koneksi ditolak dari uid 1001"), 1);
  EXPECT_EQ(log.count("Tavelo: koneksi ditolak dari uid 65534"), 1) << "a repeat is counted";
  EXPECT_EQ(refusals(), 3);
  // Each reason has a window that starts at its own first refusal. The throwaways came at second 0
  // and are summed up at second 10; uid 65534 came at second 1 and follows at second 11.
  scheduler->runFor(StreamServer::kRefusalLogWindow - 1 - 0.001);
  EXPECT_EQ(refusals(), 3);
  scheduler->runFor(0.001);
  EXPECT_EQ(
      log.count("Tavelo: 9 koneksi lain ditolak dalam 10 detik terakhir (soket sudah ditutup)"), 1);
  scheduler->runFor(1);
  EXPECT_EQ(log.count("Tavelo: 1 koneksi lain ditolak dalam 10 detik terakhir (dari uid 65534)"),
            1);
  EXPECT_EQ(refusals(), 5) << "uid 1001 had no repeats: nothing more to say";
  // A flood that goes on keeps to one line per reason and window.
  for (int i = 0; i < 12; ++i) network->connect(kPort, ConnectOptions::throwaway());
  run();
  // The summary at second 10 began another window for this reason, so not even the first of these
  // is told at once. That is why the next summary says 12, where the first flood of ten gave one
  // line and a count of 9.
  EXPECT_EQ(refusals(), 5);
  scheduler->runFor(StreamServer::kRefusalLogWindow);
  EXPECT_EQ(
      log.count("Tavelo: 12 koneksi lain ditolak dalam 10 detik terakhir (soket sudah ditutup)"),
      1);
  scheduler->runFor(3 * StreamServer::kRefusalLogWindow);
  EXPECT_EQ(refusals(), 6) << "a quiet window says nothing";
  // Once quiet, the reason is new again.
  network->connect(kPort, ConnectOptions::throwaway());
  run();
  EXPECT_EQ(refusals(), 7);
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_TRUE(server->hasClient());
  EXPECT_EQ(count("connected"), 1);
}

TEST_F(StreamServerRead, OwnerLookupsWaitingAtOnceAreBounded) {
  // All arrive before any lookup has answered: past the bound they are held
  // aside, past the bound on those refused without a lookup, and nothing is
  // left open.
  const int held = StreamServer::kMaxHeldConnections;
  // Enough to fill the lookups and the hold with four to spare. None has spoken and none is
  // accepted before the run() below, so those four find both full.
  const int n = StreamServer::kMaxPendingPeerChecks + held + 4;
  std::vector<std::shared_ptr<platform::sim::MemoryConnection>> flood;
  for (int i = 0; i < n; ++i)
    flood.push_back(network->connect(kPort, ConnectOptions::owner(65534)));
  run();
  auto cancelled = [&] {
    int k = 0;
    for (const auto& c : flood) k += c->isCancelled();
    return k;
  };
  // The held ones are looked up as the first answers free their places, in
  // the same moment.
  EXPECT_EQ(cancelled(), n);
  EXPECT_EQ(count("connected"), 0);
  // Once they are answered, a phone is taken as usual.
  auto phone = connect();
  // The places must have been given back. If the lookups and the hold still counted as full, this
  // phone, which says nothing, would be refused.
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_EQ(count("connected"), 1);
}

TEST_F(StreamServerRead, APhoneThatHasSpokenIsLookedUpEvenWhileAFloodFillsTheLookups) {
  const int n = StreamServer::kMaxPendingPeerChecks + 4;
  std::vector<std::shared_ptr<platform::sim::MemoryConnection>> flood;
  for (int i = 0; i < n / 2; ++i)
    flood.push_back(network->connect(kPort, ConnectOptions::owner(65534)));
  // The phone's hello is there as soon as it is accepted, in the middle of the flood.
  auto phone = network->connect(kPort);
  // Sent before the server has run, so the hello can already be read at the accept. That is what
  // spares the phone the wait among the silent connections, four more than can be looked up at
  // once.
  phone->peerSend(wireGoldenVector("hello").bytes);
  for (int i = n / 2; i < n; ++i)
    flood.push_back(network->connect(kPort, ConnectOptions::owner(65534)));
  run();
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_EQ(count("connected"), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, wire::kHello);
}

TEST_F(StreamServerRead, AConnectionClosedBeforeItIsAcceptedIsRefusedWithoutALookup) {
  // The connection belongs to the phone's own user, so the refusal can only come from its being
  // closed.
  auto gone = network->connect(kPort);
  gone->peerClose();
  run();
  EXPECT_TRUE(gone->isCancelled());
  EXPECT_FALSE(gone->isStarted());
  EXPECT_EQ(count("connected"), 0);
  EXPECT_TRUE(log.contains("Tavelo: koneksi ditolak: soket 127.0.0.1:"));
}

// Looking at the switch when accepting is not enough: the owner turns out to be the right one, but
// by then the server is paused, and the connection must be closed rather than taken.
TEST_F(StreamServerRead, APauseDuringTheOwnerLookupRefusesTheConnection) {
  auto c = network->connect(kPort);
  // The accept runs, the lookup is posted, and the pause is posted behind it.
  server->setAccepting(false);
  run();
  EXPECT_TRUE(c->isCancelled());
  EXPECT_EQ(count("connected"), 0);
}

TEST_F(StreamServerRead, ListenerFailures) {
  EXPECT_TRUE(network->isListening(kPort));
  network->failListener(kPort, "Too many open files");
  run();
  EXPECT_EQ(log.count("Tavelo: listener gagal Too many open files"), 1);
  // Calls the network directly, because connect() of the fixture expects to get a connection. No
  // time passes in this test, so the retry that would replace the listener does not come due.
  EXPECT_FALSE(network->connect(kPort)) << "a failed listener stays failed";
  run();
  EXPECT_EQ(log.messages().size(), 1u);
  EXPECT_FALSE(server->isListening());
}

TEST(StreamServerStart, ReturnsTheListenerError) {
  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  LogCapture log;
  network->failNextListen("Address already in use");
  auto server = StreamServer::create(27183, queue, network, network->credentials());
  EXPECT_EQ(server->start(), std::optional<std::string>("Address already in use"));
  EXPECT_FALSE(network->isListening(27183));
  EXPECT_EQ(server->listeningPort(), 0);
  EXPECT_TRUE(log.messages().empty()) << "the caller logs it";
  // A server that does not listen still absorbs frames.
  int dropped = 0;
  server->onFrameDropped = [&](FrameDrop) { ++dropped; };
  // With no listener and no phone the frame still has to be accounted for: it is dropped and
  // reported once, on the queue.
  server->send(EncodedFrame{});
  scheduler->runDue();
  EXPECT_EQ(dropped, 1);
}

TEST(StreamServerStart, ATakenPortIsTriedAgainUntilItIsFree) {
  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  LogCapture log;
  // Another program holds the port; its listener lives on the network's queue.
  std::shared_ptr<platform::Listener> squatter;
  queue->sync([&] {
    squatter = network->listen(27183).listener;
    squatter->start([](auto) {}, [](auto) {});
  });
  auto server = StreamServer::create(27183, queue, network, network->credentials());
  EXPECT_EQ(server->start(), std::optional<std::string>("Address already in use"));
  EXPECT_FALSE(server->isListening());
  EXPECT_EQ(server->listenError(), "Address already in use");
  // Ten retries, the last of them exactly at the end of this stretch. The port is freed just after
  // it, so the next try comes one full interval later, which the two steps below check to the
  // millisecond.
  scheduler->runFor(10 * StreamServer::kListenRetrySeconds);
  EXPECT_FALSE(server->isListening());
  EXPECT_TRUE(log.messages().empty()) << "the retries fail silently";
  // The listener belongs to the queue, so it is cancelled there, as it was created and started
  // there.
  queue->sync([&] { squatter->cancel(); });
  scheduler->runFor(StreamServer::kListenRetrySeconds - 0.001);
  EXPECT_FALSE(server->isListening()) << "not before the next retry";
  scheduler->runFor(0.001);
  EXPECT_TRUE(server->isListening());
  // Success clears the stored error, so an empty string stands for no problem with the listener.
  EXPECT_EQ(server->listenError(), "");
  EXPECT_EQ(log.messages(),
            (std::vector<std::string>{"Tavelo: server mendengarkan lagi di port 27183"}));
  auto phone = network->connect(27183);
  scheduler->runDue();
  EXPECT_TRUE(server->hasClient());
  // Once it listens the retries must stop: ten more intervals bring no second "mendengarkan lagi"
  // line.
  scheduler->runFor(10 * StreamServer::kListenRetrySeconds);
  EXPECT_EQ(log.messages().size(), 2u) << "\"HP tersambung\" only";
}

TEST(StreamServerStart, ResumingTriesAtOnceAndABrokenListenerIsReplaced) {
  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  LogCapture log;
  network->failNextListen("Address already in use");
  auto server = StreamServer::create(27183, queue, network, network->credentials());
  // start() returns an error text or nothing, so true here means that it failed, as arranged
  // above. Only that one attempt fails; the next can succeed.
  ASSERT_TRUE(server->start());
  server->setAccepting(false);
  // Off and on again with no time passing, so the listener found below cannot be the work of the
  // retry timer.
  server->setAccepting(true);
  scheduler->runDue();
  EXPECT_TRUE(server->isListening()) << "resume tries at once";
  // A listener that breaks while running is replaced at the next retry.
  network->failListener(27183, "Too many open files");
  scheduler->runDue();
  EXPECT_FALSE(server->isListening());
  EXPECT_EQ(server->listenError(), "Too many open files");
  scheduler->runFor(StreamServer::kListenRetrySeconds);
  EXPECT_TRUE(server->isListening());
  EXPECT_TRUE(network->isListening(27183));
  EXPECT_EQ(log.count("Tavelo: listener gagal Too many open files"), 1);
  // One line for the resume and one for the replaced listener.
  EXPECT_EQ(log.count("Tavelo: server mendengarkan lagi di port 27183"), 2);
}

TEST(StreamServerStart, PortZeroPicksOne) {
  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  auto server = StreamServer::create(0, queue, network, network->credentials());
  ASSERT_FALSE(server->start());
  // The port asked for was 0, which listeningPort() also returns when start() has failed; here it
  // must be the one picked.
  EXPECT_NE(server->listeningPort(), 0);
  EXPECT_TRUE(network->isListening(server->listeningPort()));
}

TEST(StreamServerLifetime, HandlersDoNothingOnceTheServerIsGone) {
  auto scheduler = SimScheduler::create();
  auto queue = scheduler->makeQueue("tavelo.net");
  auto network = platform::sim::MemoryNetwork::create(queue);
  auto server = StreamServer::create(27183, queue, network, network->credentials());
  int messages = 0;
  server->onMessage = [&](uint8_t, std::span<const uint8_t>) { ++messages; };
  ASSERT_FALSE(server->start());
  auto c = network->connect(27183);
  scheduler->runDue();
  server->send(EncodedFrame{});
  server->setAccepting(false);
  c->peerSend(wireGoldenVector("hello").bytes);
  // The frame, the pause and the hello are still waiting on the queue when the last reference to
  // the server goes. What runs afterwards must not touch it or call onMessage, and both the
  // connection and the listener must still end up closed.
  server.reset();
  scheduler->runDue();
  EXPECT_EQ(messages, 0);
  EXPECT_TRUE(c->isCancelled());
  EXPECT_FALSE(network->isListening(27183));
}

}  // namespace
}  // namespace tavelo::testing
