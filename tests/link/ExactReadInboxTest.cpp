// The exact-read bookkeeping both connections share: feed and receive
// sequences, each event followed by the completion attempt a connection makes.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/ExactReadInbox.h"

namespace tavelo::testing {
namespace {

using platform::ExactReadInbox;
using platform::ReadResult;

// Drives an inbox through a table of cases, each with its steps, the reads that must complete in
// order and the bytes left over. One loop applies a step, tries to take a completion, runs its
// handler and checks missing() where the step gives a number. Short builder functions make the
// steps and the expected results, and Got turns a result into something that can be compared and
// printed. Three further tests work without the table, on cancelling between taking and running a
// completion, on who owns the handler and on dropping it.
struct Step {
  enum Kind {
    receive,  // a read of `length` bytes is installed
    feed,     // `bytes` arrive in one piece
    prepare,  // a socket is handed room for `length` bytes
    commit,   // `bytes` were written into that room
    end,      // the peer closed its side
    fail,     // reads fail with `bytes` as the error, unless one came first
    replace,  // reads fail with `bytes` as the error, replacing any before
    cancel,   // the connection is cancelled
  } kind;
  std::string bytes;
  size_t length = 0;
  // What missing() says after the step; not checked when negative.
  long missing = -1;
};

// A completed read as the handler saw it.
struct Got {
  std::string data;
  bool endOfStream = false;
  std::optional<std::string> error;
  bool operator==(const Got&) const = default;
};

Got toGot(const ReadResult& r) {
  return {std::string(r.data.begin(), r.data.end()), r.endOfStream, r.error};
}

// GoogleTest finds this by argument lookup and uses it when a comparison fails. A dash stands for
// no error.
void PrintTo(const Got& g, std::ostream* os) {
  *os << "{\"" << g.data << "\", eos=" << g.endOfStream << ", error=" << g.error.value_or("-")
      << "}";
}

struct Case {
  const char* name;
  std::vector<Step> steps;
  std::vector<Got> reads;
  // Bytes that arrived or were committed but went to no read, counted after the last step. It is
  // compared in every case, so a row that leaves it out demands an empty inbox.
  size_t unread = 0;
};

// The second argument is what missing() must say after the step: receive(5, 5) expects all 5 bytes
// still to come, while receive(5) checks nothing.
Step receive(size_t length, long missing = -1) { return {Step::receive, "", length, missing}; }
Step feed(std::string bytes, long missing = -1) {
  return {Step::feed, std::move(bytes), 0, missing};
}
Step prepare(size_t room, long missing = -1) { return {Step::prepare, "", room, missing}; }
Step commit(std::string bytes, long missing = -1) {
  return {Step::commit, std::move(bytes), 0, missing};
}
// The only argument is the expected missing(), not a length: end(0) says that no read waits for
// bytes any more.
Step end(long missing = -1) { return {Step::end, "", 0, missing}; }
Step fail(std::string error, long missing = -1) {
  return {Step::fail, std::move(error), 0, missing};
}

Step replace(std::string error, long missing = -1) {
  return {Step::replace, std::move(error), 0, missing};
}
Step cancel(long missing = -1) { return {Step::cancel, "", 0, missing}; }

// The span only views the string, so the string has to outlive its use.
std::span<const uint8_t> asBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

Got read(std::string data) { return {std::move(data), false, std::nullopt}; }
// An end of stream can still carry the last bytes, as in eos("efg"), where a read of 4 got only 3.
Got eos(std::string data) { return {std::move(data), true, std::nullopt}; }
// A failed read hands over no data, even when part of it had arrived. Those bytes still count as
// unread: "ab" followed by a failure leaves 2.
Got error(std::string message) { return {"", false, std::move(message)}; }

// The rows fix an order of precedence. An error beats both waiting bytes and the end of the
// stream, and fail() and cancel() keep an earlier error while setError() replaces it. The end
// marks only the read that takes the last byte: with "abcdef" and the end known, a read of 4 is
// plain and the next read of 2 carries the mark.
const std::vector<Case>& cases() {
  // Two rows traced: "abcdef" against reads of 2, 3 and 2 gives "ab" and "cde", then the third
  // read holds "f" with 1 missing and 1 unread. For a read of 3 with room for 64, committing "ab"
  // leaves 1 missing, and committing "cde" makes 5 bytes, of which 3 are read and 2 stay.
  static const std::vector<Case> table = {
      {"exact length in one arrival", {receive(4, 4), feed("abcd", 0)}, {read("abcd")}},
      {"bytes that arrived before the read", {feed("abcd"), receive(4, 0)}, {read("abcd")}},
      {"split arrivals complete once, on the last piece",
       {receive(5, 5), feed("ab", 3), feed("c", 2), feed("de", 0)},
       {read("abcde")}},
      {"bytes beyond the length stay for the next read",
       {receive(2), feed("abcdef"), receive(3), receive(2, 1)},
       {read("ab"), read("cde")},
       1},
      {"a read of nothing completes at once", {receive(0, 0)}, {read("")}},
      {"end of stream right after a complete message",
       {feed("abcd"), end(), receive(4), receive(4)},
       {eos("abcd"), eos("")}},
      {"end of stream known when the last message is read",
       {feed("abcdef"), end(0), receive(4), receive(2)},
       {read("abcd"), eos("ef")}},
      {"end of stream after a partial message gives the remainder",
       {receive(4), feed("ab", 2), end(0), receive(4)},
       {eos("ab"), eos("")}},
      {"end of stream with a message and a partial one",
       {feed("abcdefg"), end(), receive(4), receive(4)},
       {read("abcd"), eos("efg")}},
      {"an error fails the waiting read and drops its partial bytes",
       {receive(4), feed("ab"), fail("Connection reset by peer", 0)},
       {error("Connection reset by peer")},
       2},
      {"an error wins over bytes already there and over the end",
       {feed("abcd"), end(), fail("Operation canceled"), receive(2)},
       {error("Operation canceled")},
       4},
      {"every read after an error fails, with the first error",
       {fail("first"), receive(1), fail("second"), receive(1)},
       {error("first"), error("first")}},
      {"a replacing error is what later reads report",
       {fail("first"), receive(1), replace("second"), receive(1)},
       {error("first"), error("second")}},
      {"cancel fails the waiting read and every later one",
       {feed("ab"), receive(4), cancel(0), receive(1)},
       {error("Operation canceled"), error("Operation canceled")},
       2},
      {"cancel after an error keeps the error",
       {fail("Connection reset by peer"), cancel(), receive(1)},
       {error("Connection reset by peer")}},
      {"a new read replaces the one waiting",
       {receive(8), receive(2, 2), feed("abc")},
       {read("ab")},
       1},
      {"bytes written in place count as they are committed",
       {receive(3, 3), prepare(64, 3), commit("ab", 1), prepare(64), commit("cde", 0)},
       {read("abc")},
       2},
      {"uncommitted room is never read", {prepare(64), commit("a"), receive(2, 1)}, {}, 1},
      {"a read failed while a socket fills the room keeps what it then writes",
       {receive(4), prepare(16), fail("Operation canceled"), commit("abc")},
       {error("Operation canceled")},
       3},
      {"the consumed prefix is dropped before an arrival, keeping order",
       {feed("abc"), receive(2), feed("def"), receive(4)},
       {read("ab"), read("cdef")}},
      {"the consumed prefix is dropped before room is prepared, keeping order",
       {feed("abcdef"), receive(4), receive(5, 3), prepare(8), commit("ghi", 0)},
       {read("abcd"), read("efghi")}},
      {"a read taking everything while room is being filled leaves the room in place",
       {feed("ab"), prepare(4), receive(2), commit("cd"), receive(2)},
       {read("ab"), read("cd")}},
      {"a fully read inbox starts over",
       {feed("ab"), receive(2), prepare(4), commit("cd"), receive(2)},
       {read("ab"), read("cd")}},
  };
  return table;
}

TEST(ExactReadInbox, FeedAndReceiveSequences) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    ExactReadInbox inbox;
    std::vector<Got> reads;
    // Kept across steps because other steps may come between prepare and commit. In one row a read
    // empties the inbox while the room is out, and "cd" is still written to the old place, so the
    // inbox must not move it.
    std::span<uint8_t> room;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      SCOPED_TRACE("step " + std::to_string(i));
      switch (s.kind) {
        case Step::receive:
          inbox.receive(s.length, [&reads](ReadResult r) { reads.push_back(toGot(r)); });
          break;
        case Step::feed:
          inbox.append(asBytes(s.bytes));
          break;
        case Step::prepare:
          room = inbox.prepare(s.length);
          ASSERT_EQ(room.size(), s.length);
          break;
        case Step::commit:
          // The copy below writes straight into the inbox's memory, so the step must fit the room.
          // The bytes count only once commit() is told how many there are.
          ASSERT_LE(s.bytes.size(), room.size());
          std::memcpy(room.data(), s.bytes.data(), s.bytes.size());
          inbox.commit(s.bytes.size());
          break;
        case Step::end:
          inbox.endStream();
          break;
        case Step::fail:
          inbox.fail(s.bytes);
          break;
        case Step::replace:
          inbox.setError(s.bytes);
          break;
        case Step::cancel:
          inbox.cancel();
          break;
      }
      // Tried after every step, so a read has to complete on the very step that makes it possible:
      // for 5 bytes arriving as 2, 1 and 2, that is the third arrival.
      if (auto done = inbox.takeCompletion()) {
        ASSERT_TRUE(done->handler);
        done->handler(std::move(done->result));
      }
      EXPECT_FALSE(inbox.takeCompletion()) << "one read completes once";
      if (s.missing >= 0) {
        EXPECT_EQ(inbox.missing(), static_cast<size_t>(s.missing));
      }
    }
    // Comparing the whole list also catches a completion too many, one too few or a wrong order.
    EXPECT_EQ(reads, c.reads);
    EXPECT_EQ(inbox.unread(), c.unread);
  }
}

// A completion can be taken first and run after the connection was cancelled. Then run(true)
// reports the cancellation in place of the bytes or the end, but an error already in the result,
// such as "Broken pipe", stays.
TEST(ExactReadInbox, ACompletionRunAfterCancelFailsAsCancelled) {
  struct Row {
    const char* name;
    ReadResult result;
    bool cancelled;
    Got expected;
  };
  std::vector<Row> rows = {
      {"bytes, not cancelled", {{'a', 'b'}, false, std::nullopt}, false, read("ab")},
      {"end, not cancelled", {{}, true, std::nullopt}, false, eos("")},
      {"bytes, cancelled", {{'a', 'b'}, false, std::nullopt}, true, error("Operation canceled")},
      {"end, cancelled", {{'a'}, true, std::nullopt}, true, error("Operation canceled")},
      {"an error, cancelled", {{}, false, "Broken pipe"}, true, error("Broken pipe")},
  };
  // Not const, because each row's result is moved into its completion.
  for (auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<Got> got;
    ExactReadInbox::Completion done{[&got](ReadResult r) { got.push_back(toGot(r)); },
                                    std::move(row.result)};
    done.run(row.cancelled);
    // A list of exactly one entry also checks that the handler ran once.
    EXPECT_EQ(got, std::vector<Got>{row.expected});
  }
}

TEST(ExactReadInbox, HandsTheHandlerBackWithoutRunningIt) {
  ExactReadInbox inbox;
  int runs = 0;
  // Its use count shows how many copies of the handler exist: 1 for this variable and 1 for each
  // handler that captured it. A copy left in the inbox after the take would make 3.
  auto owned = std::make_shared<int>(0);
  inbox.receive(1, [&runs, owned](ReadResult) { ++runs; });
  EXPECT_EQ(owned.use_count(), 2) << "the waiting read holds its handler";
  uint8_t byte = 7;
  inbox.append({&byte, 1});
  auto done = inbox.takeCompletion();
  ASSERT_TRUE(done);
  EXPECT_EQ(runs, 0);
  EXPECT_EQ(done->result.data, std::vector<uint8_t>{7});
  EXPECT_EQ(owned.use_count(), 2) << "moved to the completion, not copied";
  // Destroying the completion destroys the handler, so the count falls to 1 only if the inbox kept
  // none.
  done.reset();
  EXPECT_EQ(owned.use_count(), 1) << "the inbox keeps nothing of a completed read";
  EXPECT_EQ(inbox.missing(), 0u);
}

TEST(ExactReadInbox, DroppedHandlerNeverCompletes) {
  ExactReadInbox inbox;
  auto owned = std::make_shared<int>(0);
  inbox.receive(1, [owned](ReadResult) {});
  inbox.dropHandler();
  EXPECT_EQ(owned.use_count(), 1);
  // An end of stream would complete a waiting read. Nothing comes out here, so dropping the
  // handler has withdrawn the read as well, and missing() falls to 0.
  inbox.endStream();
  EXPECT_FALSE(inbox.takeCompletion());
  EXPECT_EQ(inbox.missing(), 0u);
}

}  // namespace
}  // namespace tavelo::testing
