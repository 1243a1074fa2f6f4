// A connection still silent when it meets a full line of owner lookups is
// held aside, not refused: a phone accepted a moment before its hello
// arrives, among another account's flood, still gets in, the moment it
// speaks (no clock between its hello and its lookup). On the in-memory
// network in simulated time, with the silent line's lookups kept waiting as
// a busy machine's are.
#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "ServerFixture.h"
#include "link/Wire.h"
#include "support/GoldenVectors.h"

namespace tavelo::testing {
namespace {

using platform::CloseReason;
using platform::Endpoint;
using platform::sim::MemoryConnection;
using ConnectOptions = platform::sim::MemoryNetwork::ConnectOptions;
using Connections = std::vector<std::shared_ptr<MemoryConnection>>;

constexpr const char* kLineFull =
    "Tavelo: koneksi ditolak: terlalu banyak koneksi menunggu pemeriksaan";

// The network's own answers, with those on the silent line kept waiting
// until answerSilentLine(): a flood's lookups still under way. The line for
// connections that have spoken answers as usual.
class SlowSilentLine final : public platform::PeerCredentials {
 public:
  explicit SlowSilentLine(std::shared_ptr<platform::PeerCredentials> answers)
      : answers_(std::move(answers)) {}
  uint32_t ownUid() const override { return answers_->ownUid(); }
  void lookUpPeer(const Endpoint& local, const Endpoint& remote, LookupHandler done) override {
    if (answering_) {
      answers_->lookUpPeer(local, remote, std::move(done));
      return;
    }
    waiting_.push_back({local, remote, std::move(done)});
  }
  void lookUpPeerFirst(const Endpoint& local, const Endpoint& remote, LookupHandler done) override {
    ++firstLookups;
    answers_->lookUpPeer(local, remote, std::move(done));
  }
  // Answers the oldest one waiting: a place on the line frees.
  void answerOne() {
    ASSERT_FALSE(waiting_.empty());
    Lookup w = std::move(waiting_.front());
    waiting_.erase(waiting_.begin());
    answers_->lookUpPeer(w.local, w.remote, std::move(w.done));
  }
  // Answers those waiting; from now on each is answered as it comes.
  void answerSilentLine() {
    answering_ = true;
    auto waiting = std::move(waiting_);
    waiting_.clear();
    for (auto& w : waiting) answers_->lookUpPeer(w.local, w.remote, std::move(w.done));
  }
  int waitingOnSilentLine() const { return static_cast<int>(waiting_.size()); }
  int firstLookups = 0;

 private:
  struct Lookup {
    Endpoint local;
    Endpoint remote;
    LookupHandler done;
  };
  std::shared_ptr<platform::PeerCredentials> answers_;
  bool answering_ = false;
  std::vector<Lookup> waiting_;
};

class StreamServerHeld : public ServerFixture {
 protected:
  StreamServerHeld() : lookups(std::make_shared<SlowSilentLine>(network->credentials())) {
    peers = lookups;
  }
  void TearDown() override {
    lookups->answerSilentLine();
    run();
  }

  // Another account's silent connections, as many as are looked up at once.
  Connections fillSilentLine() {
    Connections flood = connectSilent(StreamServer::kMaxPendingPeerChecks);
    run();
    EXPECT_EQ(lookups->waitingOnSilentLine(), StreamServer::kMaxPendingPeerChecks);
    return flood;
  }
  Connections connectSilent(int n) {
    Connections out;
    for (int i = 0; i < n; ++i)
      out.push_back(network->connect(kPort, ConnectOptions::owner(65534)));
    return out;
  }
  static int stillOpen(const Connections& connections) {
    int n = 0;
    for (const auto& c : connections) n += !c->isCancelled();
    return n;
  }

  std::shared_ptr<SlowSilentLine> lookups;
};

TEST_F(StreamServerHeld,
       APhoneThatSpeaksAMomentAfterItsConnectGetsInTheMomentItSpeaksWhileAFloodFillsTheSilentLine) {
  auto flood = fillSilentLine();
  auto phone = network->connect(kPort);  // accepted before its hello is there
  run();
  scheduler->runFor(0.001);
  phone->peerSend(wireGoldenVector("hello").bytes);
  run();  // no time passes
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_EQ(count("connected"), 1);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].type, wire::kHello);
  EXPECT_EQ(lookups->firstLookups, 1);
  EXPECT_EQ(lookups->waitingOnSilentLine(), StreamServer::kMaxPendingPeerChecks)
      << "the flood is still being looked up";
  EXPECT_FALSE(log.contains(kLineFull));
  // The flood is answered and refused; the phone keeps its place.
  lookups->answerSilentLine();
  run();
  EXPECT_EQ(stillOpen(flood), 0);
  EXPECT_EQ(log.count("Tavelo: koneksi ditolak dari uid 65534"), 1);
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_TRUE(server->hasClient());
}

TEST_F(StreamServerHeld, ThoseThatSayNothingAreRefusedAtTheDeadlineAndNothingStaysOpenOrPending) {
  auto flood = fillSilentLine();
  auto held = connectSilent(10);
  run();
  scheduler->runFor(StreamServer::kHeldSeconds - 0.001);
  EXPECT_EQ(stillOpen(held), 10) << "not before the deadline";
  EXPECT_FALSE(log.contains(kLineFull));
  scheduler->runFor(0.001);
  EXPECT_EQ(stillOpen(held), 0);
  for (const auto& c : held) EXPECT_FALSE(c->isStarted());
  EXPECT_EQ(log.count(kLineFull), 1) << "the rest are counted";
  lookups->answerSilentLine();
  run();
  EXPECT_EQ(stillOpen(flood), 0);
  scheduler->runFor(3 * StreamServer::kRefusalLogWindow);
  EXPECT_EQ(log.count("Tavelo: 9 koneksi lain ditolak dalam 10 detik terakhir (terlalu banyak "
                      "menunggu pemeriksaan)"),
            1);
  EXPECT_EQ(scheduler->pendingCount(), 0u) << "no look again nor deadline left behind";
}

TEST_F(StreamServerHeld, HeldOnesAreBoundedAndOneThatClosedGivesItsPlace) {
  auto flood = fillSilentLine();
  auto held = connectSilent(StreamServer::kMaxHeldConnections);
  auto refused = connectSilent(4);
  run();
  EXPECT_EQ(stillOpen(held), StreamServer::kMaxHeldConnections);
  EXPECT_EQ(stillOpen(refused), 0);
  for (const auto& c : refused) EXPECT_FALSE(c->isStarted());
  EXPECT_EQ(log.count(kLineFull), 1);
  // The oldest held one has gone meanwhile: a phone accepted silent takes
  // its place instead of being refused.
  held.front()->peerClose();
  auto phone = network->connect(kPort);
  run();
  EXPECT_TRUE(held.front()->isCancelled());
  EXPECT_FALSE(phone->isCancelled());
  phone->peerSend(wireGoldenVector("hello").bytes);
  run();
  EXPECT_EQ(count("connected"), 1);
  EXPECT_EQ(messages.size(), 1u);
  // The rest say nothing: refused at the deadline, under the same line.
  scheduler->runFor(StreamServer::kHeldSeconds);
  EXPECT_EQ(stillOpen(held), 0);
  EXPECT_EQ(log.count(kLineFull), 1);
  EXPECT_FALSE(phone->isCancelled());
  EXPECT_TRUE(server->hasClient());
}

TEST_F(StreamServerHeld, OneThatClosesAnywhereInTheHoldGivesItsPlaceAtOnce) {
  auto flood = fillSilentLine();
  auto held = connectSilent(StreamServer::kMaxHeldConnections);
  run();
  // Not the oldest: the one a newcomer would look at is still there.
  held[100]->peerFail("Connection reset by peer");
  held[101]->peerClose();
  run();
  EXPECT_TRUE(held[100]->isCancelled());
  EXPECT_TRUE(held[101]->isCancelled());
  EXPECT_EQ(stillOpen(held), StreamServer::kMaxHeldConnections - 2);
  auto phones = connectSilent(2);
  run();
  EXPECT_EQ(stillOpen(phones), 2) << "held in the places given up";
  EXPECT_FALSE(log.contains(kLineFull));
  auto refused = network->connect(kPort);
  run();
  EXPECT_TRUE(refused->isCancelled()) << "the hold is full again";
}

TEST_F(StreamServerHeld, APlaceFreedOnTheSilentLineGoesToTheOldestHeldOneAtOnce) {
  auto flood = fillSilentLine();
  auto held = connectSilent(2);
  run();
  lookups->answerOne();  // the first of the flood is refused
  run();
  EXPECT_TRUE(flood[0]->isCancelled());
  EXPECT_EQ(lookups->waitingOnSilentLine(), StreamServer::kMaxPendingPeerChecks)
      << "the oldest held one took the place";
  EXPECT_EQ(stillOpen(held), 2);
  lookups->answerOne();
  run();
  EXPECT_EQ(lookups->waitingOnSilentLine(), StreamServer::kMaxPendingPeerChecks) << "then the next";
  // Neither spoke: another account's, refused once answered.
  lookups->answerSilentLine();
  run();
  EXPECT_EQ(stillOpen(held), 0);
  EXPECT_EQ(stillOpen(flood), 0);
}

// What becomes of a connection held while the silent line is full.
enum class Then {
  speaks,
  speaksJustBeforeTheDeadline,
  saysNothing,
  closes,
  breaks,
  roomOnTheSilentLine,
  pause,
  serverEnds
};

struct HeldCase {
  std::string name;
  ConnectOptions options;
  Then then;
  bool taken;
  int firstLookups;
  // The one refusal line logged, by its start; none: no refusal at all.
  std::optional<std::string> line;
  std::optional<CloseReason> closeReason;
};

void PrintTo(const HeldCase& k, std::ostream* os) { *os << k.name; }

std::vector<HeldCase> heldCases() {
  const std::string closed = "Tavelo: koneksi ditolak: soket 127.0.0.1:";
  const std::string otherUser = "Tavelo: koneksi ditolak dari uid 65534";
  const auto other = ConnectOptions::owner(65534);
  return {
      {"speaks", {}, Then::speaks, true, 1, std::nullopt, std::nullopt},
      {"another account's speaks", other, Then::speaks, false, 1, otherUser, std::nullopt},
      {"speaks just before the deadline",
       {},
       Then::speaksJustBeforeTheDeadline,
       true,
       1,
       std::nullopt,
       std::nullopt},
      {"says nothing", {}, Then::saysNothing, false, 0, kLineFull, std::nullopt},
      {"closes", {}, Then::closes, false, 0, closed, std::nullopt},
      // A reset reads as a socket error: refused as a closed one is.
      {"breaks", {}, Then::breaks, false, 0, closed, std::nullopt},
      // The flood is answered (and refused): the held one is looked up behind it.
      {"room on the silent line", {}, Then::roomOnTheSilentLine, true, 0, otherUser, std::nullopt},
      {"another account's, room on the silent line", other, Then::roomOnTheSilentLine, false, 0,
       otherUser, std::nullopt},
      {"pause", {}, Then::pause, false, 0, std::nullopt, CloseReason::paused},
      {"the server ends", {}, Then::serverEnds, false, 0, std::nullopt, std::nullopt},
  };
}

class StreamServerHeldFates : public StreamServerHeld,
                              public ::testing::WithParamInterface<HeldCase> {};

TEST_P(StreamServerHeldFates, Case) {
  const HeldCase& k = GetParam();
  auto flood = fillSilentLine();
  auto held = network->connect(kPort, k.options);
  run();
  EXPECT_FALSE(held->isCancelled()) << "held, not refused";
  EXPECT_FALSE(held->isStarted());
  scheduler->runFor(0.010);
  const auto hello = wireGoldenVector("hello").bytes;
  switch (k.then) {
    case Then::speaks:
      held->peerSend(hello);
      break;
    case Then::speaksJustBeforeTheDeadline:
      scheduler->runFor(StreamServer::kHeldSeconds - 0.010 - 0.001);
      EXPECT_FALSE(held->isCancelled());
      held->peerSend(hello);
      break;
    case Then::saysNothing:
      break;
    case Then::closes:
      held->peerClose();
      break;
    case Then::breaks:
      held->peerFail("Connection reset by peer");
      break;
    case Then::roomOnTheSilentLine:
      lookups->answerSilentLine();
      break;
    case Then::pause:
      server->setAccepting(false);
      break;
    case Then::serverEnds:
      server.reset();
      break;
  }
  run();
  EXPECT_EQ(held->isStarted() || held->isCancelled(), k.then != Then::saysNothing)
      << "settled the moment it happened, not on a clock";
  scheduler->runFor(StreamServer::kHeldSeconds);
  EXPECT_EQ(held->isCancelled(), !k.taken);
  EXPECT_EQ(held->isStarted(), k.taken);
  EXPECT_EQ(count("connected"), k.taken ? 1 : 0);
  if (k.taken) {
    EXPECT_EQ(messages.size(), k.firstLookups == 1 ? 1u : 0u) << "its hello, when it spoke";
  }
  EXPECT_EQ(lookups->firstLookups, k.firstLookups);
  EXPECT_EQ(held->closeReason(), k.closeReason);
  int refusals = 0;
  for (const auto& m : log.messages()) refusals += m.find("ditolak") != std::string::npos;
  if (k.line) {
    EXPECT_TRUE(log.contains(*k.line)) << *k.line;
    EXPECT_EQ(refusals, 1) << "one line for the reason in its window";
  } else {
    EXPECT_EQ(refusals, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(All, StreamServerHeldFates, ::testing::ValuesIn(heldCases()),
                         [](const ::testing::TestParamInfo<HeldCase>& info) {
                           std::string name;
                           for (char c : info.param.name)
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name;
                         });

}  // namespace
}  // namespace tavelo::testing
