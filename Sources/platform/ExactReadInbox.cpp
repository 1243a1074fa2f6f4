/*
 * Buffers arriving bytes and matches them to one waiting read. Bytes enter through append, or
 * through prepare followed by commit, and takeCompletion hands out the finished read.
 */
#include "platform/ExactReadInbox.h"

#include <algorithm>

namespace tavelo::platform {
namespace {

// What asio calls an aborted operation; both connections report it alike.
constexpr const char* kCancelled = "Operation canceled";

}  // namespace

void ExactReadInbox::Completion::run(bool cancelled) {
  // Replaces the whole result, dropping its data, but an error already there is kept.
  if (cancelled && !result.error) result = ReadResult{{}, false, kCancelled};
  handler(std::move(result));
}

void ExactReadInbox::fail(std::string error) {
  if (!error_) error_ = std::move(error);
}

void ExactReadInbox::cancel() { fail(kCancelled); }

void ExactReadInbox::receive(size_t length, Connection::ReadHandler handler) {
  wanted_ = length;
  handler_ = std::move(handler);
}

size_t ExactReadInbox::missing() const {
  // With 10 wanted and 4 unread this gives 6.
  if (!handler_ || error_ || endOfStream_ || unread() >= wanted_) return 0;
  return wanted_ - unread();
}

std::optional<ExactReadInbox::Completion> ExactReadInbox::takeCompletion() {
  if (!handler_) return std::nullopt;
  ReadResult result;
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(start_);
  // Checked first, so an error wins even when enough bytes are waiting.
  if (error_) {
    result.error = error_;
  } else if (unread() >= wanted_) {
    result.data.assign(first, first + static_cast<std::ptrdiff_t>(wanted_));
    start_ += wanted_;
    // With 4 wanted and 4 unread on an ended stream this is true; with 6 unread it stays false.
    result.endOfStream = endOfStream_ && start_ == end_;
  } else if (endOfStream_) {
    result.data.assign(first, bytes_.begin() + static_cast<std::ptrdiff_t>(end_));
    start_ = end_;
    result.endOfStream = true;
  } else {
    return std::nullopt;
  }
  // Once everything is read the buffer starts over; its capacity stays for
  // the next arrival. Room a socket is still filling must stay where it is.
  if (start_ == end_ && end_ == bytes_.size()) {
    bytes_.clear();
    start_ = end_ = 0;
  }
  Completion done{std::move(handler_), std::move(result)};
  // A moved-from std::function has an unspecified value, and handler_ being empty is what marks no
  // read waiting.
  handler_ = nullptr;
  return done;
}

void ExactReadInbox::compact() {
  if (start_ == 0) return;
  bytes_.erase(bytes_.begin(), bytes_.begin() + static_cast<std::ptrdiff_t>(start_));
  // Shifts with the erased bytes, keeping unread() the same: 3 and 8 become 0 and 5.
  end_ -= start_;
  start_ = 0;
}

void ExactReadInbox::append(std::span<const uint8_t> bytes) {
  compact();
  // Cuts off uncommitted room so the new bytes directly follow the unread ones.
  bytes_.resize(end_);
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  end_ = bytes_.size();
}

std::span<uint8_t> ExactReadInbox::prepare(size_t room) {
  compact();
  bytes_.resize(end_ + room);
  return {bytes_.data() + end_, room};
}

void ExactReadInbox::commit(size_t filled) {
  // The clamp keeps end_ inside the buffer if filled exceeds the room.
  end_ = std::min(end_ + filled, bytes_.size());
  bytes_.resize(end_);
}

}  // namespace tavelo::platform
