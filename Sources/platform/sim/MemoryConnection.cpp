#include "platform/sim/MemoryConnection.h"

namespace tavelo::platform::sim {

MemoryConnection::MemoryConnection(std::shared_ptr<SimQueue> queue, Endpoint local, Endpoint remote,
                                   bool readyAtStart)
    : queue_(std::move(queue)), local_(local), remote_(remote), readyAtStart_(readyAtStart) {}

MemoryConnection::~MemoryConnection() = default;

void MemoryConnection::post(std::function<void()> task) {
  if (auto queue = queue_.lock()) queue->async(std::move(task));
}

void MemoryConnection::breakCycles() {
  stateHandler_ = nullptr;
  readHandler_ = nullptr;
  waiting_.clear();
}

void MemoryConnection::start(StateHandler handler) {
  stateHandler_ = std::move(handler);
  started_ = true;
  if (readyAtStart_) peerBecomeReady();
}

void MemoryConnection::peerBecomeReady() {
  post([self = shared_from_this()] {
    if (self->finalReported_ || self->readyReported_ || !self->stateHandler_) return;
    self->readyReported_ = true;
    self->stateHandler_(ConnectionState::ready, {});
  });
}

void MemoryConnection::reportFinal(ConnectionState state, const std::string& error) {
  if (finalReported_) return;
  finalReported_ = true;
  post([self = shared_from_this(), state, error] {
    if (self->stateHandler_) self->stateHandler_(state, error);
  });
}

void MemoryConnection::cancel() {
  if (cancelled_) return;
  cancelled_ = true;
  waiting_.clear();
  pendingWriteBytes_ = 0;
  if (!readError_) readError_ = "Operation canceled";
  tryCompleteRead();
  reportFinal(ConnectionState::cancelled, {});
}

void MemoryConnection::receive(size_t length, ReadHandler handler) {
  wanted_ = length;
  readHandler_ = std::move(handler);
  tryCompleteRead();
}

void MemoryConnection::tryCompleteRead() {
  if (!readHandler_) return;
  size_t have = inbox_.size() - inboxStart_;
  ReadResult result;
  if (readError_) {
    result.error = readError_;
  } else if (have >= wanted_) {
    auto first = inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_);
    result.data.assign(first, first + static_cast<std::ptrdiff_t>(wanted_));
    inboxStart_ += wanted_;
    result.endOfStream = endOfStream_ && inboxStart_ == inbox_.size();
  } else if (endOfStream_) {
    auto first = inbox_.begin() + static_cast<std::ptrdiff_t>(inboxStart_);
    result.data.assign(first, inbox_.end());
    inboxStart_ = inbox_.size();
    result.endOfStream = true;
  } else {
    return;
  }
  if (inboxStart_ == inbox_.size()) {
    inbox_.clear();
    inboxStart_ = 0;
  }
  post([self = shared_from_this(), handler = std::move(readHandler_),
        result = std::move(result)]() mutable {
    // Nothing is read from a connection after it has been cancelled.
    if (self->cancelled_ && !result.error) result = ReadResult{{}, false, "Operation canceled"};
    handler(std::move(result));
  });
  readHandler_ = nullptr;
}

void MemoryConnection::peerSend(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  inbox_.insert(inbox_.end(), bytes.begin(), bytes.end());
  tryCompleteRead();
}

void MemoryConnection::peerClose() {
  endOfStream_ = true;
  tryCompleteRead();
}

void MemoryConnection::peerFailRead(std::string error) {
  readError_ = std::move(error);
  tryCompleteRead();
}

void MemoryConnection::peerFail(std::string error) {
  if (!readError_) readError_ = error;
  tryCompleteRead();
  reportFinal(ConnectionState::failed, error);
}

void MemoryConnection::peerFailNextWrite(std::string error) { nextWriteError_ = std::move(error); }

void MemoryConnection::send(std::vector<uint8_t> bytes, WriteHandler handler) {
  if (cancelled_) return;  // discarded, as the interface says
  if (finalReported_ || nextWriteError_) {
    std::string error = nextWriteError_ ? *nextWriteError_ : std::string("Connection is closed");
    nextWriteError_.reset();
    post([handler = std::move(handler), error] {
      if (handler) handler(error);
    });
    return;
  }
  pendingWriteBytes_ += bytes.size();
  waiting_.push_back(Write{std::move(bytes), std::move(handler)});
  flushWrites();
}

void MemoryConnection::peerSetReading(bool reading) {
  reading_ = reading;
  flushWrites();
}

void MemoryConnection::flushWrites() {
  while (reading_ && !waiting_.empty()) {
    Write w = std::move(waiting_.front());
    waiting_.pop_front();
    pendingWriteBytes_ -= w.bytes.size();
    delivered_.push_back(std::move(w.bytes));
    post([self = shared_from_this(), handler = std::move(w.handler)] {
      if (!self->cancelled_ && handler) handler(std::nullopt);
    });
  }
}

std::vector<uint8_t> MemoryConnection::peerReceived() const {
  std::vector<uint8_t> out;
  for (const auto& w : delivered_) out.insert(out.end(), w.begin(), w.end());
  return out;
}

}  // namespace tavelo::platform::sim
