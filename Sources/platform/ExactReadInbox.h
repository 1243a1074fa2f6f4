#pragma once
// The bookkeeping behind Connection::receive: the bytes that have arrived and
// not been read yet, and the one read waiting for them. A read completes with
// exactly the length asked for, or, once the stream has ended, with whatever
// is left (possibly nothing) and endOfStream; once a read error is set, every
// read completes with that error instead. Bytes reads have consumed are
// dropped before more are added, so the buffer holds the unread bytes and the
// latest arrival, not the whole stream.
//
// Queue: the owning connection's queue only; nothing here is locked, and
// nothing is posted or called: the connection decides how bytes arrive and
// how a completion is delivered.
//
// Ownership: the inbox holds the waiting read's handler until
// takeCompletion() hands it back; from then on the caller owns it and must
// run it (once) with the result it came with.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/Network.h"

namespace tavelo::platform {

class ExactReadInbox {
 public:
  struct Completion {
    Connection::ReadHandler handler;
    ReadResult result;
    // Runs the handler with the result. `cancelled` says the connection was
    // cancelled since: then the read fails as cancelled, whatever it got,
    // because nothing is read from a connection after cancel().
    void run(bool cancelled);
  };

  // Installs the read waiting for `length` bytes, replacing any before it.
  void receive(size_t length, Connection::ReadHandler handler);
  // The waiting read and its result, when it can complete now; the read is
  // then no longer waiting. Bytes it takes are consumed.
  std::optional<Completion> takeCompletion();
  // How many more bytes the waiting read needs before it can complete; 0 when
  // no read waits or it can complete now.
  size_t missing() const;
  // Drops the waiting read's handler without running it (it may hold the
  // connection that holds this inbox).
  void dropHandler() { handler_ = nullptr; }

  // Bytes that arrived in one piece.
  void append(std::span<const uint8_t> bytes);
  // Room for `room` bytes to be written in place (a socket reads into it).
  // The span stays valid until commit(); nothing else may add bytes between.
  std::span<uint8_t> prepare(size_t room);
  // The first `filled` bytes of the room prepare() gave have arrived; the
  // rest of the room is given back.
  void commit(size_t filled);

  // Nothing follows what has arrived.
  void endStream() { endOfStream_ = true; }
  // Every read from now on fails with `error`, unless an error came first:
  // the first failure is the one reads report.
  void fail(std::string error);
  // As fail(), but `error` replaces any error before it.
  void setError(std::string error) { error_ = std::move(error); }
  // The connection is cancelled: fail() with the cancelled error.
  void cancel();

  // Bytes that arrived and have not been read.
  size_t unread() const { return end_ - start_; }
  // The stream's end has been reported.
  bool ended() const { return endOfStream_; }
  // A read error has been set (the stream broke, or was cancelled).
  bool failed() const { return error_.has_value(); }

 private:
  // Drops the bytes reads have consumed, so the buffer holds only unread ones.
  void compact();

  // Unread bytes are bytes_[start_, end_); beyond end_ lies room handed out
  // by prepare() and not committed yet.
  std::vector<uint8_t> bytes_;
  size_t start_ = 0;
  size_t end_ = 0;
  bool endOfStream_ = false;
  std::optional<std::string> error_;
  size_t wanted_ = 0;
  Connection::ReadHandler handler_;
};

}  // namespace tavelo::platform
