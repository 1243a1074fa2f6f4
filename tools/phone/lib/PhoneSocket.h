#pragma once
// A blocking TCP client socket for the phone stand-in: connect with a clear
// error, ordered whole writes, and reads that wait at most a given time.
// Writes are serialised by an internal lock, so the receiving thread (which
// sends acknowledgements) and the thread playing touches may both send.
// reads happen on one thread only. shutdown() may be called from any thread
// and wakes a blocked read.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>

namespace tavelo::phone {

class PhoneSocket {
 public:
  PhoneSocket() = default;
  ~PhoneSocket();
  PhoneSocket(const PhoneSocket&) = delete;
  PhoneSocket& operator=(const PhoneSocket&) = delete;

  // Connects to host:port (numeric IPv4 or a resolvable name) with no-delay
  // set. Returns an empty string on success, otherwise the reason, worded
  // for the person running the stand-in ("connection refused by ...").
  std::string connect(const std::string& host, uint16_t port);

  // Writes every byte or fails; false once the peer has gone.
  bool writeAll(std::span<const uint8_t> bytes);

  enum class ReadResult { data, timeout, closed, error };
  // Reads what is available (at most out.size() bytes), waiting up to
  // timeoutMs (negative: no limit). `got` is the number of bytes read.
  ReadResult readSome(std::span<uint8_t> out, int timeoutMs, size_t& got);

  // Ends both directions; a blocked readSome returns closed.
  void shutdown();
  bool isOpen() const { return fd_ >= 0; }
  // The errno text of the last failed call.
  const std::string& lastError() const { return lastError_; }

 private:
  int fd_ = -1;
  std::mutex writeLock_;
  std::string lastError_;
};

}  // namespace tavelo::phone
