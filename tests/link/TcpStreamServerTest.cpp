// The stream server over real TCP on 127.0.0.1 with the asio network on its
// own "tavelo.net" queue. Waits are bounded waits for events, not sleeps.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <regex>
#include <thread>

#include "LoopbackClient.h"
#include "base/AsioQueue.h"
#include "base/Log.h"
#include "link/PacketReader.h"
#include "link/StreamServer.h"
#include "link/Wire.h"
#include "platform/linux/TcpNetwork.h"
#include "platform/linux/TcpPeerCredentials.h"
#include "support/GoldenVectors.h"
#include "support/LogCapture.h"
#include "support/SkipOutsideCI.h"

namespace tavelo::testing {
namespace {

using namespace std::chrono_literals;

// Records the server's callbacks, which run on the server's thread.
class Recorder {
 public:
  // The event and its packet are stored under one lock. Once waitFor("message", n) succeeds,
  // messages() therefore holds at least n packets, in order of arrival.
  void add(const std::string& event, Packet message = {}) {
    std::lock_guard guard(mutex_);
    events_.push_back(event);
    if (event == "message") messages_.push_back(std::move(message));
    changed_.notify_all();
  }
  int count(const std::string& event) const {
    std::lock_guard guard(mutex_);
    return static_cast<int>(std::count(events_.begin(), events_.end(), event));
  }
  // Returns a copy, so that a test can examine it while the server's thread goes on adding.
  std::vector<Packet> messages() const {
    std::lock_guard guard(mutex_);
    return messages_;
  }
  // Waits until `event` has happened `n` times in all; false after 10 s.
  bool waitFor(const std::string& event, int n) {
    // Counts from the start of the test, since nothing is ever removed. Callers pass a running
    // total: after one disconnect, waiting for the next means asking for 2.
    std::unique_lock guard(mutex_);
    return changed_.wait_for(
        guard, 10s, [&] { return std::count(events_.begin(), events_.end(), event) >= n; });
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  std::vector<Packet> messages_;
};

// Each test gets a running server on a port the system chose, with its callbacks feeding one
// recorder. Tests act as the phone from their own thread, wait for recorded events, and call
// settle() before checking that something did not happen.
class TcpStreamServer : public ::testing::Test {
 protected:
  // The callbacks are set before start(), so no early connection is missed. A second server made
  // here shares the queue and the recorder, and its events add to the same counts.
  std::shared_ptr<StreamServer> makeServer(uint16_t port) {
    auto s = StreamServer::create(port, queue, std::make_shared<platform::linux::TcpNetwork>(queue),
                                  std::make_shared<platform::linux::TcpPeerCredentials>());
    s->onConnected = [this] { recorder.add("connected"); };
    s->onDisconnected = [this] { recorder.add("disconnected"); };
    s->onFrameDropped = [this](FrameDrop) { recorder.add("dropped"); };
    s->onMessage = [this](uint8_t type, std::span<const uint8_t> payload) {
      // The payload is only a view, so its bytes are copied for tests that look at them after the
      // callback has returned.
      recorder.add("message", {type, std::vector<uint8_t>(payload.begin(), payload.end())});
    };
    return s;
  }
  void SetUp() override {
    // Port 0 asks the system for a free port, so that test runs do not collide. start() returns an
    // error text, and an empty result means success.
    server = makeServer(0);
    ASSERT_FALSE(server->start());
    port = server->listeningPort();
    ASSERT_NE(port, 0);
  }
  void TearDown() override {
    // The server goes first: dropping it before the queue is drained lets settle() run whatever
    // its shutdown posted.
    server.reset();
    // A handler that was running may have held the last reference; let it
    // finish so that the queue is released here and not on its own thread.
    settle();
    // Lines still queued at exit would race the log's static path.
    flushLog();
  }
  // Lets the server's queue finish what is already posted.
  void settle() {
    // One sync waits for work posted before it, but that work may post more. If A posts B and B
    // posts C, three rounds reach C where a single one could return after A.
    for (int i = 0; i < 3; ++i) queue->sync([] {});
  }
  // expectedConnections is the test's running total, this client included. Waiting for the
  // callback means the server has taken the client as its phone before the test goes on.
  std::unique_ptr<LoopbackClient> connectPhone(int expectedConnections) {
    auto c = std::make_unique<LoopbackClient>(port);
    EXPECT_TRUE(c->ok());
    EXPECT_TRUE(recorder.waitFor("connected", expectedConnections));
    return c;
  }

  // Members are destroyed in reverse order, so the queue outlives the server that posts to it, and
  // the recorder outlives the callbacks that point at it.
  std::shared_ptr<AsioQueue> queue = AsioQueue::create("tavelo.net");
  LogCapture log;
  Recorder recorder;
  std::shared_ptr<StreamServer> server;
  uint16_t port = 0;
};

// Joins the phone's golden messages into one byte stream and lists the packets expected from it,
// in the same order.
std::vector<uint8_t> phoneStream(std::vector<Packet>* sent) {
  std::vector<uint8_t> out;
  for (const auto& v : wireGoldenVectors()) {
    // Only complete messages may be joined: after a header without its payload, a reader would
    // take the following message for the payload.
    if (v.text("dir") != "phone-to-mac" || v.has("header_only")) continue;
    out.insert(out.end(), v.bytes.begin(), v.bytes.end());
    sent->push_back({v.bytes[0], v.payload()});
  }
  return out;
}

TEST_F(TcpStreamServer, MessagesArriveWholeUnderEveryReadPattern) {
  std::vector<Packet> sent;
  auto stream = phoneStream(&sent);
  // Each pattern is a cycle of piece sizes. {4, 0, 50, 0} sends 4 bytes, one short of the 5-byte
  // header, pauses, sends 50, and pauses again; a zero sends nothing and only lets the server run.
  std::vector<std::vector<size_t>> patterns = {{1, 2, 3, 1}, {50, 50, 5}, {4, 0, 50, 0}};
  int connections = 0;
  size_t delivered = 0;
  for (const auto& pattern : patterns) {
    SCOPED_TRACE(::testing::PrintToString(pattern));
    auto phone = connectPhone(++connections);
    size_t at = 0;
    for (size_t i = 0; at < stream.size(); ++i) {
      // The last piece is cut to what is left of the stream.
      size_t n = std::min(pattern[i % pattern.size()], stream.size() - at);
      if (n > 0) {
        ASSERT_TRUE(phone->send(std::span(stream).subspan(at, n)));
      }
      at += n;
      settle();  // gives the server the chance to read each piece alone
    }
    delivered += sent.size();
    ASSERT_TRUE(recorder.waitFor("message", static_cast<int>(delivered)));
    auto got = recorder.messages();
    // The recorder still holds the packets of earlier patterns, so only the last sent.size() of
    // them belong to this connection.
    EXPECT_EQ(std::vector<Packet>(got.end() - static_cast<std::ptrdiff_t>(sent.size()), got.end()),
              sent);
    // The old connection must be gone before the next pattern connects; otherwise the new client
    // would be a second connection beside a live one.
    phone.reset();
    ASSERT_TRUE(recorder.waitFor("disconnected", connections));
  }
}

TEST_F(TcpStreamServer, PayloadLimit) {
  {
    // The braces end this client's life, and its destruction is what the wait for the first
    // disconnect relies on.
    auto phone = connectPhone(1);
    std::vector<uint8_t> largest = {wire::kPointer};
    appendBE(largest, wire::kMaxPhonePayload);
    // Grows the message to its full size with filler, so the payload is exactly the largest length
    // allowed and must still be accepted.
    largest.resize(wire::kHeaderSize + wire::kMaxPhonePayload, 0x33);
    ASSERT_TRUE(phone->send(largest));
    ASSERT_TRUE(recorder.waitFor("message", 1));
    EXPECT_EQ(recorder.messages()[0].payload.size(), wire::kMaxPhonePayload);
    EXPECT_TRUE(server->hasClient());
  }
  ASSERT_TRUE(recorder.waitFor("disconnected", 1));  // the phone closed
  auto phone = connectPhone(2);
  ASSERT_TRUE(phone->send(wireGoldenVector("header_too_long").bytes));
  EXPECT_TRUE(phone->waitClosed());
  ASSERT_TRUE(recorder.waitFor("disconnected", 2));
  EXPECT_EQ(recorder.count("message"), 1) << "no message for the refused header";
  EXPECT_FALSE(server->hasClient());
  // One line for the phone that left by itself and one for the client closed over its header.
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 2);
}

TEST_F(TcpStreamServer, ZeroLengthAndEndOfStreamWithAMessage) {
  auto phone = connectPhone(1);
  auto request = wireGoldenVector("keyframe_request").bytes;
  auto ack = wireGoldenVector("frame_ack").bytes;
  ASSERT_TRUE(phone->send(request));
  ASSERT_TRUE(recorder.waitFor("message", 1));
  // A message of length zero is complete with its header; it must arrive at once and not wait for
  // further bytes.
  EXPECT_EQ(recorder.messages()[0], (Packet{wire::kKeyframeRequest, {}}));
  ASSERT_TRUE(phone->send(ack));
  // Only the sending half is closed, right behind the ack. The server must deliver the ack before
  // it reports the end, and the open receiving half lets the phone see the server close its side.
  phone->closeWrite();
  ASSERT_TRUE(recorder.waitFor("disconnected", 1));
  auto got = recorder.messages();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].type, wire::kFrameAck);
  EXPECT_TRUE(phone->waitClosed());
}

TEST_F(TcpStreamServer, BrokenStreamsCloseTheConnection) {
  auto hello = wireGoldenVector("hello").bytes;
  struct Case {
    const char* name;
    std::function<void(LoopbackClient&)> act;
  } cases[] = {
      {"short header then end of stream",
       [&](LoopbackClient& c) {
         // Three bytes end inside the 5-byte header.
         c.send(std::span(hello).first(3));
         c.closeWrite();
       }},
      {"short payload then end of stream",
       [&](LoopbackClient& c) {
         // Nine bytes are the whole header and four bytes of payload, so the server knows the
         // length and is waiting for the rest.
         c.send(std::span(hello).first(9));
         c.closeWrite();
       }},
      {"reset by the peer mid payload",
       [&](LoopbackClient& c) {
         c.send(std::span(hello).first(9));
         linger reset{1, 0};  // close() then sends RST instead of FIN
         ::setsockopt(c.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
         c.close();
       }},
  };
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ++n;
    auto phone = connectPhone(n);
    k.act(*phone);
    ASSERT_TRUE(recorder.waitFor("disconnected", n));
    EXPECT_FALSE(server->hasClient());
  }
  // An incomplete message is dropped, not delivered short.
  EXPECT_EQ(recorder.count("message"), 0);
  EXPECT_EQ(log.count("Tavelo: HP terputus"), n);
}

TEST_F(TcpStreamServer, ASecondConnectionReplacesTheFirstWithItsHello) {
  auto first = connectPhone(1);
  // connectPhone would not do here: it waits for a "connected" event, which a second client does
  // not cause before its hello.
  LoopbackClient second(port);
  ASSERT_TRUE(second.ok());
  // Silent, it waits aside: the first keeps the link.
  EXPECT_FALSE(first->waitClosed(300));
  ASSERT_TRUE(second.send(wireGoldenVector("hello").bytes));
  EXPECT_TRUE(first->waitClosed());
  ASSERT_TRUE(recorder.waitFor("message", 1));
  // The zero counts below would prove little if a disconnect were still waiting in the queue.
  settle();
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 0);
  EXPECT_EQ(log.count("Tavelo: HP tersambung"), 2);
  // A takeover is reported as a second "connected" with no "disconnected" between, so a listener
  // must cope with two in a row.
  EXPECT_EQ(recorder.count("connected"), 2);
  EXPECT_EQ(recorder.count("disconnected"), 0);
  EXPECT_TRUE(server->hasClient());
}

TEST_F(TcpStreamServer, NewcomersThatAreNoPhoneNeverTakeTheLink) {
  server->setStreamSize(2340, 1080);
  auto phone = connectPhone(1);
  // adb's CONNECT message, as adb's own server sends it on `adb connect`.
  const std::string adb = std::string("CNXN\x01\x00\x00\x01\x00\x00\x10\x00", 12) +
                          std::string("\x07\x00\x00\x00\x5a\x5a\x5a\x5a\xbc\xb1\xa7\xb1", 12) +
                          "host::\0";
  LoopbackClient adbServer(port);
  ASSERT_TRUE(adbServer.ok());
  ASSERT_TRUE(adbServer.send(std::vector<uint8_t>(adb.begin(), adb.end())));
  // The first bytes are no hello, so the server closes this client without giving it the link.
  EXPECT_TRUE(adbServer.waitClosed());
  LoopbackClient silent(port);
  ASSERT_TRUE(silent.ok());
  EXPECT_TRUE(silent.waitClosed()) << "closed once its time to speak is over";
  settle();
  EXPECT_TRUE(log.contains(StreamServer::kNotPhoneLine));
  EXPECT_TRUE(log.contains(StreamServer::kSilentLine));
  // The phone kept the link all along and still gets its frames.
  std::vector<uint8_t> sps = {0x67, 1}, pps = {0x68, 2};
  server->send(EncodedFrame{std::vector<uint8_t>(100, 0x65), true, sps, pps, 5});
  // The sum is the configuration packet, 5 + 16 + 2 + 2 = 25 bytes, and the frame packet, 5 + 9 +
  // 100 = 114 bytes, 139 in all.
  auto received = splitPackets(phone->receiveAtLeast(5 + 16 + 2 + 2 + 5 + 9 + 100));
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].type, wire::kVideoFrame);
  EXPECT_EQ(recorder.count("connected"), 1);
  EXPECT_EQ(recorder.count("disconnected"), 0);
  EXPECT_EQ(recorder.count("message"), 0);
}

TEST_F(TcpStreamServer, AcceptingSwitch) {
  auto phone = connectPhone(1);
  // Switching off also closes the phone that is connected, not just later ones.
  server->setAccepting(false);
  EXPECT_TRUE(phone->waitClosed());
  ASSERT_TRUE(recorder.waitFor("disconnected", 1));
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 1);
  // The port keeps listening while switched off, so connecting succeeds and the refusal shows only
  // as a close.
  for (int i = 0; i < 2; ++i) {
    LoopbackClient refused(port);
    ASSERT_TRUE(refused.ok());
    EXPECT_TRUE(refused.waitClosed());
  }
  settle();
  EXPECT_EQ(recorder.count("connected"), 1);
  EXPECT_EQ(recorder.count("disconnected"), 1);
  // The two lines come from the phone's own connect and disconnect; the two refused clients add
  // none.
  EXPECT_EQ(log.messages().size(), 2u) << "refused silently";
  server->setAccepting(true);
  auto again = connectPhone(2);
  EXPECT_TRUE(server->hasClient());
}

TEST_F(TcpStreamServer, SendsConfigurationAndFrameInOneWrite) {
  server->setStreamSize(2340, 1080);
  auto phone = connectPhone(1);
  std::vector<uint8_t> sps = {0x67, 1, 2}, pps = {0x68, 3};
  EncodedFrame key{std::vector<uint8_t>(100 * 1000, 0x65), true, sps, pps, 42};
  // A new client cannot start with a frame that is not a key frame, so this one is dropped and
  // reported. Waiting for that report shows it was handled before the key frame is sent.
  server->send(EncodedFrame{{1}, false, {}, {}, 41});
  ASSERT_TRUE(recorder.waitFor("dropped", 1));
  server->send(key);
  // 26 bytes of configuration packet and 100,014 of frame packet, 100,040 in all. The dropped
  // frame would have added a third packet.
  auto bytes = phone->receiveAtLeast(5 + 16 + 3 + 2 + 5 + 9 + 100000);
  auto packets = splitPackets(bytes);
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0], (Packet{wire::kVideoConfig, videoConfigPayload(2340, 1080, sps, pps)}));
  EXPECT_EQ(packets[1], (Packet{wire::kVideoFrame, videoFramePayload(key)}));
}

TEST_F(TcpStreamServer, StartFailsWhenThePortIsTaken) {
  // The fixture's own server holds this port, so the failure needs no outside program. It comes
  // back as the system's error text, not as an exception.
  auto other = makeServer(port);
  auto error = other->start();
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "Address already in use");
}

TEST_F(TcpStreamServer, ListensOnThePhonePort) {
  // A program that holds the port a while (a Tavelo being stopped, another
  // run's test) is waited for, as the end-to-end cases wait for it.
  std::shared_ptr<StreamServer> phoneServer;
  std::optional<std::string> error;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  do {
    // Every attempt uses a new server; assigning it releases the one that failed to start.
    phoneServer = makeServer(27183);
    error = phoneServer->start();
    if (error) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  } while (error && std::chrono::steady_clock::now() < giveUp);
  if (error) {
    TAVELO_SKIP_OUTSIDE_CI() << "port 27183 stayed taken for 60 s (" << *error << ")";
  }
  // connectPhone would dial the fixture's port, so the client is made directly. The fixture's
  // server has no client in this test, so the first "connected" is from this one.
  LoopbackClient phone(27183);
  ASSERT_TRUE(phone.ok());
  ASSERT_TRUE(recorder.waitFor("connected", 1));
  ASSERT_TRUE(phone.send(wireGoldenVector("hello").bytes));
  ASSERT_TRUE(recorder.waitFor("message", 1));
  EXPECT_EQ(parseHello(recorder.messages()[0].payload)->width, 1080u);
}

TEST_F(TcpStreamServer, RefusesAPeerOfAnotherUser) {
  if (geteuid() != 0) TAVELO_SKIP_OUTSIDE_CI() << "needs root to run a client as uid 65534";
  // The root-owned phone connects first, so that the test can show the refusal does not disturb
  // it.
  auto phone = connectPhone(1);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  // The group is dropped before the user, because setgid would fail once root is given up. The
  // exit status tells the parent what happened: 2 for identity, 3 for connect, 4 if the server
  // sent data, 0 if it closed the connection. _exit skips the exit handlers and static destructors
  // copied from the parent.
  if (child == 0) {
    // Only plain system calls in the child of a threaded process.
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) _exit(3);
    char c;
    // The server closes it: read returns 0 (or a reset).
    _exit(::read(fd, &c, 1) <= 0 ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  settle();
  EXPECT_TRUE(log.contains("Tavelo: koneksi ditolak dari uid 65534"));
  EXPECT_EQ(recorder.count("connected"), 1);
  EXPECT_TRUE(server->hasClient()) << "the phone keeps its place";
  ASSERT_TRUE(phone->send(wireGoldenVector("frame_ack").bytes));
  ASSERT_TRUE(recorder.waitFor("message", 1));
}

size_t residentBytes() {
  std::ifstream in("/proc/self/statm");
  // The first two numbers in statm are the total and the resident size, counted in pages. If the
  // file cannot be read, the result is 0.
  size_t pages = 0, resident = 0;
  in >> pages >> resident;
  return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

TEST_F(TcpStreamServer, APeerThatNeverReadsIsClosedAtTheBound) {
  auto phone = std::make_unique<LoopbackClient>(port, 64 * 1024);
  ASSERT_TRUE(recorder.waitFor("connected", 1));
  // It acknowledges (so the pump would keep sending) but never reads.
  ASSERT_TRUE(phone->send(wireGoldenVector("frame_ack").bytes));
  EncodedFrame frame{std::vector<uint8_t>(100 * 1000, 0x41), true, std::vector<uint8_t>{0x67},
                     std::vector<uint8_t>{0x68}, 0};
  size_t before = residentBytes();
  // Starting at before keeps peak - before from wrapping around, as both are unsigned.
  size_t peak = before;
  int sent = 0;
  // 3,000 frames of 100 KB would be 300 MB queued without the bound.
  while (recorder.count("disconnected") == 0 && sent < 3000) {
    // Twenty frames are about 2 MB. The settle() after each batch lets the server's queue run, so
    // that a disconnect can be seen and memory is measured between batches.
    for (int i = 0; i < 20; ++i) {
      frame.captureTS = static_cast<uint64_t>(++sent);
      server->send(frame);
    }
    settle();
    peak = std::max(peak, residentBytes());
  }
  ASSERT_TRUE(recorder.waitFor("disconnected", 1)) << "sent " << sent << " frames";
  auto lines = log.messages();
  // The group captures the number of bytes that were waiting when the server gave up.
  std::regex line("Tavelo: HP tidak membaca, koneksi ditutup \\(([0-9]+) byte menunggu dikirim\\)");
  std::smatch m;
  auto it = std::find_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return std::regex_match(l, m, line); });
  ASSERT_NE(it, lines.end());
  // Fills m from the line that was found, so m[1] below is that line's byte count.
  std::regex_match(*it, m, line);
  // The reported amount may reach the bound but not exceed it.
  EXPECT_LE(std::stoull(m[1]), StreamServer::kMaxPendingWriteBytes);
  EXPECT_EQ(log.count("Tavelo: HP terputus"), 1);
#if defined(TAVELO_SANITIZED)
  (void)peak;
  GTEST_LOG_(INFO) << "memory check skipped: the sanitizers keep freed memory in quarantine";
#else
  // The process needs room beyond the queued bytes, so the limit is three times the bound, still
  // far below what unbounded queueing would take.
  EXPECT_LT(peak - before, 3 * StreamServer::kMaxPendingWriteBytes)
      << "memory grew by " << (peak - before) / 1024 / 1024 << " MiB";
#endif
}

}  // namespace
}  // namespace tavelo::testing
